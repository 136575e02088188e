#include "platform/clock.h"

#include <errno.h>
#include <time.h>

uint32_t TickCount(void) {
  // CLOCK_BOOTTIME keeps counting through suspend, like the Windows tick count.
  struct timespec now = {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMilliseconds(uint32_t ms) {
  struct timespec left = {static_cast<time_t>(ms / 1000u),
                          static_cast<long>(ms % 1000u) * 1000000L};
  // A signal ends nanosleep early with what is left to wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
