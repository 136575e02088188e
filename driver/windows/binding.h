// The binding to labjackud.dll: the DLL is loaded at the first driver call, and its four
// functions are called through these pointers.
#pragma once

#include <stdint.h>

#include "ljtdac/labjackud.h"

using OpenLabJackFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
using EPutFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double, intptr_t);
using EGetFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double *, intptr_t);
using ErrorToStringFn = void(LJ_STDCALL *)(int32_t, char *);
