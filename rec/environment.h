// What the recorder takes from its environment: the two variables that steer it.
#pragma once

#include <windows.h>

#include <string>

// The variable's value, or "" when it is not set.
inline std::wstring Environment(const wchar_t *name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return L"";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}
