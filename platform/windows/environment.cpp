#include "environment.h"

#include <windows.h>

#include "platform/environment.h"
#include "windows_text.h"

std::wstring WideEnvironment(const wchar_t *name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return L"";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}

std::string EnvironmentText(const char *name) {
  const std::wstring value = WideEnvironment(Wide(name).c_str());
  return Utf8(value.data(), value.size());
}
