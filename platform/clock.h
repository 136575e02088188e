// Time as the programs and the simulated driver need it: the tick count that seeds a run's
// random bytes, and a wait.
#pragma once

#include <stdint.h>

// Milliseconds since the system started, cut to 32 bits, as the Windows kernel counts them: on
// Windows the kernel's own GetTickCount, elsewhere the boot clock, which keeps counting through
// suspend as Windows' does. Never fails; safe from any thread.
uint32_t TickCount(void);

// Returns after ms milliseconds or a little more; a signal does not cut the wait short. Safe
// from any thread; it holds no lock of its own.
void SleepMilliseconds(uint32_t ms);
