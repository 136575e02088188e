// The driver declares the extra argument as a 32-bit integer. A 64-bit driver built that way
// reads only the low half of it, sign-extended: an address above 2 GB would reach it as
// another address, and the driver would write calibration or user memory there.
#pragma once

#include <stdint.h>

#include "binding.h"

// Pass the request to put or get, unless extra would not survive the driver's int32_t: then
// return BINDING_ADDRESS_TOO_WIDE without calling the driver at all.
int32_t GuardedPut(EPutFn put, int32_t handle, int32_t ioType, int32_t channel, double value,
                   intptr_t extra);
int32_t GuardedGet(EGetFn get, int32_t handle, int32_t ioType, int32_t channel, double *value,
                   intptr_t extra);

// Whether a guarded call has refused an address in this process, so that 1102 is ours to
// explain rather than the driver's.
bool AddressWasRefused();
