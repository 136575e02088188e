// The driver functions of ljtdac.exe: each forwards to labjackud.dll, loaded at first use.
#include "binding.h"

#include <stdio.h>
#include <windows.h>

#include "address_guard.h"
#include "binding_text.h"
#include "driver/error_text.h"
#include "ljtdac/labjackud.h"
#include "platform/windows/dll_header.h"
#include "platform/windows/dll_loading.h"
#include "platform/windows/driver_fault.h"
#include "platform/windows/guarded_room.h"

namespace {

struct Driver {
  int32_t failure;       // 0, or the BindingError that every call returns
  DWORD windowsError;    // GetLastError() of the failed step
  const char *missing;   // the function that could not be resolved
  char unloadable[160];  // for a file that is no DLL of ours, what it is, from its header
  OpenLabJackFn openLabJack;
  EPutFn ePut;
  EGetFn eGet;
  ErrorToStringFn errorToString;
};

template <typename Fn>
bool Resolve(HMODULE dll, const char *name, int argumentBytes, Fn *fn, Driver *driver) {
  if (ResolveExport(dll, name, argumentBytes, fn))
    return true;
  driver->failure = BINDING_FUNCTION_MISSING;
  driver->windowsError = GetLastError();
  driver->missing = name;
  return false;
}

Driver Load() {
  Driver driver = {};
  // The rooms for the driver's texts come first: once it is loaded, it may leave no memory.
  GuardedRoom::Prepare();
  WatchDriverFaults("ljtdac: the driver's", EXIT_DRIVER_FAULT);
  // Only the program's folder and System32: never the current folder, where a stray
  // labjackud.dll could be planted.
  DWORD error = 0;
  const HMODULE dll = LoadDriverDll(WindowsLoader(), &error);
  if (dll == nullptr) {
    driver.failure = BINDING_DLL_NOT_LOADED;
    driver.windowsError = error;
    static wchar_t path[32768];
    if (error == ERROR_BAD_EXE_FORMAT && DriverDllPath(WindowsLoader(), path))
      DescribeUnloadableDll(path, driver.unloadable, sizeof driver.unloadable);
    // A driver that is there, but misses a DLL of its own, is not to be installed again.
    char missing[64];
    if (error == ERROR_MOD_NOT_FOUND && DriverDllPath(WindowsLoader(), path) &&
        MissingDriverImport(WindowsLoader(), path, missing, sizeof missing))
      snprintf(driver.unloadable, sizeof driver.unloadable,
               "it needs %s, which is in neither ljtdac.exe's folder nor System32", missing);
    return driver;
  }
  const bool all = Resolve(dll, "OpenLabJack", 20, &driver.openLabJack, &driver) &&
                   Resolve(dll, "ePut", 24, &driver.ePut, &driver) &&
                   Resolve(dll, "eGet", 20, &driver.eGet, &driver) &&
                   Resolve(dll, "ErrorToString", 8, &driver.errorToString, &driver);
  if (!all) {
    // A driver without all four functions is not one we can use at all.
    FreeLibrary(dll);
    const Driver failed = {
        driver.failure, driver.windowsError, driver.missing, {}, nullptr, nullptr, nullptr,
        nullptr};
    return failed;
  }
  return driver;
}

// Every call into the driver goes through here. stdout is buffered, so what the program has
// printed goes out first: a driver that brings the process down must not take it along.
const Driver &TheDriver() {
  fflush(stdout);
  static const Driver driver = Load();
  return driver;
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle) {
  const Driver &driver = TheDriver();
  if (driver.failure != 0)
    return driver.failure;
  const DriverCall during("OpenLabJack");
  return driver.openLabJack(deviceType, connectionType, address, firstFound, handle);
}

int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra) {
  const Driver &driver = TheDriver();
  if (driver.failure != 0)
    return driver.failure;
  const DriverCall during("ePut");
  return GuardedPut(driver.ePut, handle, ioType, channel, value, extra);
}

int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra) {
  const Driver &driver = TheDriver();
  if (driver.failure != 0)
    return driver.failure;
  const DriverCall during("eGet");
  return GuardedGet(driver.eGet, handle, ioType, channel, value, extra);
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  const Driver &driver = TheDriver();
  // 1102 lies in the driver's own range of codes: it is ours to explain only once the guard
  // has actually returned it.
  if (driver.failure == 0 && !(code == BINDING_ADDRESS_TOO_WIDE && AddressWasRefused())) {
    const DriverCall during("ErrorToString");
    driver.errorToString(code, text);
    return;
  }
  BindingErrorText(code, driver.windowsError, driver.missing, text,
                   driver.windowsError == ERROR_BAD_EXE_FORMAT ||
                           (driver.windowsError == ERROR_MOD_NOT_FOUND && driver.unloadable[0])
                       ? driver.unloadable
                       : nullptr);
}

}  // extern "C"
