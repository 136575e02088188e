#include "ticks.h"

#include <time.h>

uint32_t GetTickCount(void) {
  // CLOCK_BOOTTIME keeps counting through suspend, like the Windows tick count.
  struct timespec now = {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}
