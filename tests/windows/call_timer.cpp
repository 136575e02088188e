// Times driver calls for the recorder's measurement: loads labjackud.dll from its own folder,
// opens the device and makes N serial-number reads, then prints their total in microseconds.
#include <cstdio>
#include <cstdlib>

#include "driver_beside.h"

int main(int argc, char **argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  int32_t handle = 0;
  const GetFn get = OpenDriverBeside("1", &handle);
  if (get == nullptr)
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
