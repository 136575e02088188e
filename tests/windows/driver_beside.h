// For the small programs that call a labjackud.dll directly, bypassing ljtdac: the driver in
// the program's own folder, its device opened at address, and the eGet to make requests with.
#pragma once

#include <windows.h>

#include <cstring>

#include "ljtdac/labjackud.h"

using GetFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double *, intptr_t);

// The driver's eGet with *handle open, or nullptr when the driver cannot be loaded or opened.
inline GetFn OpenDriverBeside(const char *address, int32_t *handle) {
  using OpenFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
  HMODULE driver = LoadLibraryExA(
      "labjackud.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (driver == nullptr)
    return nullptr;
  OpenFn open = nullptr;
  GetFn get = nullptr;
  FARPROC found = GetProcAddress(driver, "OpenLabJack");
  std::memcpy(&open, &found, sizeof open);
  found = GetProcAddress(driver, "eGet");
  std::memcpy(&get, &found, sizeof get);
  if (!open || !get || open(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, address, 1, handle) != 0)
    return nullptr;
  return get;
}
