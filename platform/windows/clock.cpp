/*
 * Passes straight through to Windows, whose 32-bit tick count wraps after 49.7 days.
 */
#include "platform/clock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

uint32_t TickCount(void) {
  return GetTickCount();
}

void SleepMilliseconds(uint32_t ms) {
  Sleep(ms);
}
