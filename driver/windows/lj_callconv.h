// labjackud.dll exports __stdcall functions; the keyword only changes code on 32-bit Windows.
#ifndef LJTDAC_DRIVER_LJ_CALLCONV_H
#define LJTDAC_DRIVER_LJ_CALLCONV_H
#define LJ_STDCALL __stdcall
#endif
