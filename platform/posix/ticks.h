// Milliseconds since the system started, cut to 32 bits, as the Windows kernel counts them.
#pragma once

#include <stdint.h>

uint32_t GetTickCount(void);
