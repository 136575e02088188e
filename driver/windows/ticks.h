// On Windows the tick count is the kernel's own GetTickCount.
#ifndef LJTDAC_DRIVER_TICKS_H
#define LJTDAC_DRIVER_TICKS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif
