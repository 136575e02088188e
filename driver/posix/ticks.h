// Milliseconds since the system started, cut to 32 bits, as the Windows kernel counts them.
#ifndef LJTDAC_DRIVER_TICKS_H
#define LJTDAC_DRIVER_TICKS_H

#include <stdint.h>

uint32_t GetTickCount(void);

#endif
