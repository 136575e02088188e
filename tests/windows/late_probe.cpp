// Reads the user memory N times through the labjackud.dll in its own folder, each time into an
// array of its own, and prints how many of the arrays a late write of "late" reached: a write
// that the driver made into an earlier call's array after that call returned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_beside.h"

int main(int argc, char **argv) {
  const long reads = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  int32_t handle = 0;
  const GetFn get = OpenDriverBeside("1", &handle);
  if (get == nullptr || reads <= 0)
    return 1;
  std::vector<unsigned char> arrays(static_cast<size_t>(reads) * USER_MEM_SIZE);
  long reached = 0;
  for (long i = 0; i < reads; ++i) {
    unsigned char *array = &arrays[static_cast<size_t>(i) * USER_MEM_SIZE];
    if (get(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, reinterpret_cast<intptr_t>(array)) !=
        0)
      return 1;
    reached += std::memcmp(array, "late", 4) == 0;
  }
  std::printf("%ld of %ld\n", reached, reads);
  return 0;
}
