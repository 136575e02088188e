// Reads the calibration and the user memory through the labjackud.dll in its own folder, opened
// with the address "overrun", into arrays each followed by 64 zero bytes, and prints how many
// of those bytes each read changed: what a driver wrote past the array that reached the caller.
#include <cstdio>

#include "driver_beside.h"

namespace {

struct Guarded {
  alignas(double) unsigned char array[USER_MEM_SIZE];
  unsigned char after[64];
};

int Changed(const Guarded &g, size_t size) {
  int changed = 0;
  for (size_t i = size; i < sizeof g.array; ++i) changed += g.array[i] != 0;
  for (unsigned char c : g.after) changed += c != 0;
  return changed;
}

}  // namespace

int main() {
  int32_t handle = 0;
  const GetFn get = OpenDriverBeside("overrun", &handle);
  if (get == nullptr)
    return 1;
  static Guarded cal = {}, mem = {};
  if (get(handle, IO_TDAC, CH_TDAC_READ_CAL, nullptr, reinterpret_cast<intptr_t>(cal.array)) != 0 ||
      get(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, reinterpret_cast<intptr_t>(mem.array)) !=
          0)
    return 1;
  std::printf("%d %d\n", Changed(cal, CAL_CONSTANTS * sizeof(double)), Changed(mem, USER_MEM_SIZE));
  return 0;
}
