#include "device_name.h"

#include <windows.h>

#include <string>

namespace {

bool IsPathSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The rule by name alone, the same on every version of Windows.
bool IsReservedName(std::wstring_view path) {
  if (path.size() >= 4 && IsPathSlash(path[0]) && IsPathSlash(path[1]) && path[2] == L'.' &&
      IsPathSlash(path[3]))
    return true;
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  if (slash == std::wstring_view::npos && name.size() >= 2 && name[1] == L':')
    name.remove_prefix(2);  // C:NUL, relative to the drive's current folder
  name = name.substr(0, name.find_first_of(L".:"));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  std::wstring upper(name);
  for (wchar_t &c : upper) {
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  for (const wchar_t *reserved : {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"}) {
    if (upper == reserved)
      return true;
  }
  if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0))
    return false;
  const wchar_t digit = upper[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
         digit == L'\u00b3';
}

// What this Windows makes of the path: a full path of \\.\ is a device.
bool WindowsMakesADevice(std::wstring_view path) {
  const std::wstring whole(path);
  wchar_t full[16];
  const DWORD n = GetFullPathNameW(whole.c_str(), 16, full, nullptr);
  return n >= 4 && n < 16 && std::wstring(full, 4) == L"\\\\.\\";
}

}  // namespace

bool IsDeviceName(std::wstring_view path) {
  return IsReservedName(path) || WindowsMakesADevice(path);
}
