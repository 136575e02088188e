// Times driver calls for the recorder's measurement: loads labjackud.dll from its own folder,
// opens the device and makes N serial-number reads, then prints their total in microseconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "labjackud.h"

using OpenFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
using GetFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double *, intptr_t);

int main(int argc, char **argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  HMODULE driver = LoadLibraryExA(
      "labjackud.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (driver == nullptr)
    return 1;
  OpenFn open = nullptr;
  GetFn get = nullptr;
  FARPROC found = GetProcAddress(driver, "OpenLabJack");
  std::memcpy(&open, &found, sizeof open);
  found = GetProcAddress(driver, "eGet");
  std::memcpy(&get, &found, sizeof get);
  int32_t handle = 0;
  if (!open || !get || open(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle) != 0)
    return 1;
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  double serial = 0;
  for (long i = 0; i < calls; ++i) {
    if (get(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0) != 0)
      return 1;
  }
  QueryPerformanceCounter(&end);
  std::printf("%.1f\n", (end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart);
  return 0;
}
