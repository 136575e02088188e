// POSIX builds link the simulated driver directly: the platform's default calling convention.
#ifndef LJTDAC_DRIVER_LJ_CALLCONV_H
#define LJTDAC_DRIVER_LJ_CALLCONV_H
#define LJ_STDCALL
#endif
