#include "real_driver.h"

#include <windows.h>

#include <cstring>

#include "common/text_escape.h"
#include "driver/error_text.h"  // EXIT_DRIVER_FAULT: the program's status for it, ours too
#include "platform/windows/dll_header.h"
#include "platform/windows/dll_loading.h"
#include "platform/windows/driver_fault.h"
#include "platform/windows/environment.h"
#include "platform/windows/guarded_room.h"
#include "platform/windows/windows_text.h"

namespace {

HMODULE Self() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&Self), &self);
  return self;
}

// The real driver's full path: LJTDAC_REC_DRIVER, made absolute, or labjackud.dll in the
// system folder of this process's width. Never a bare name, which Windows would search for,
// and could find this very DLL.
std::wstring RealDriverPath() {
  std::wstring path = WideEnvironment(L"LJTDAC_REC_DRIVER");
  if (path.empty()) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
      return L"";
    return std::wstring(system, n) + L"\\labjackud.dll";
  }
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(got < n ? got : 0);
  return full.empty() ? path : full;
}

template <typename Fn>
void Resolve(HMODULE module, const char *name, int argumentBytes, Fn *fn, const char **missing) {
  if (!ResolveExport(module, name, argumentBytes, fn) && *missing == nullptr)
    *missing = name;
}

RealDriver LoadReal() {
  // The rooms for the real driver's texts and arrays come first: once it is loaded, it may
  // leave no memory.
  GuardedRoom::Prepare();
  WatchDriverFaults("ljtdac-rec: the real driver's", EXIT_DRIVER_FAULT);
  RealDriver real;
  const std::wstring path = RealDriverPath();
  // Outside text: shown escaped, so that it cannot act on the terminal it is printed to.
  const std::string shown = ShownPath(Utf8(path.data(), path.size()));
  if (path.empty()) {
    real.failure = "the real labjackud.dll could not be loaded: no system folder: " +
                   WindowsErrorText(GetLastError());
    return real;
  }
  // Its own DLLs come from its folder and System32 alone, as the program's binding has them:
  // never from the current folder or PATH, where one could be planted.
  DWORD error = 0;
  HMODULE module = LoadDllAt(WindowsLoader(), path.c_str(), &error);
  if (module == nullptr) {
    const size_t slash = shown.find_last_of("\\/");
    real.failure =
        "the real labjackud.dll could not be loaded from " + shown + ": " +
        WindowsErrorText(error, shown.substr(slash == std::string::npos ? 0 : slash + 1));
    char unloadable[160];
    if (error == ERROR_BAD_EXE_FORMAT &&
        DescribeUnloadableDll(path.c_str(), unloadable, sizeof unloadable))
      real.failure += std::string(": ") + unloadable;
    return real;
  }
  if (module == Self()) {
    FreeLibrary(module);
    real.failure = "the real labjackud.dll is this recorder itself: " + shown +
                   " (set LJTDAC_REC_DRIVER to the real driver)";
    return real;
  }
  const char *missing = nullptr;
  Resolve(module, "OpenLabJack", 20, &real.open, &missing);
  Resolve(module, "ePut", 24, &real.put, &missing);
  Resolve(module, "eGet", 20, &real.get, &missing);
  Resolve(module, "ErrorToString", 8, &real.text, &missing);
  if (missing) {
    FreeLibrary(module);
    RealDriver unusable;
    unusable.failure =
        "the real labjackud.dll has no function " + std::string(missing) + ": " + shown;
    return unusable;
  }
  return real;
}

}  // namespace

const RealDriver &TheReal() {
  static const RealDriver real = LoadReal();
  return real;
}
