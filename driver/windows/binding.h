// The binding to labjackud.dll: the DLL is loaded at the first driver call, and its four
// functions are called through these pointers.
#pragma once

#include <stdint.h>

#include "lj_callconv.h"

using OpenLabJackFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
using EPutFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double, intptr_t);
using EGetFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double *, intptr_t);
using ErrorToStringFn = void(LJ_STDCALL *)(int32_t, char *);

// Codes of the binding's own. They lie above 1000, so the run ends with a report, and the
// simulator does not use them.
enum BindingError : int32_t {
  BINDING_DLL_NOT_LOADED = 1100,    // labjackud.dll was not found or would not load
  BINDING_FUNCTION_MISSING = 1101,  // labjackud.dll lacks one of the four functions
  BINDING_ADDRESS_TOO_WIDE = 1102,  // an array address the driver's int32_t would change
};
