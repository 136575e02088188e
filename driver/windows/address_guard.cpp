/*
 * Checks each request's extra argument before the driver sees it; both guards share one flag,
 * which ErrorToString reads through AddressWasRefused.
 */
#include "address_guard.h"

#include "common/extra_argument.h"

namespace {

// Never cleared: after one refusal, ErrorToString explains every later 1102 itself.
bool refused = false;

}  // namespace

int32_t GuardedPut(EPutFn put, int32_t handle, int32_t ioType, int32_t channel, double value,
                   intptr_t extra) {
  if (!FitsInt32Extra(extra)) {
    refused = true;
    return BINDING_ADDRESS_TOO_WIDE;
  }
  return put(handle, ioType, channel, value, extra);
}

int32_t GuardedGet(EGetFn get, int32_t handle, int32_t ioType, int32_t channel, double *value,
                   intptr_t extra) {
  if (!FitsInt32Extra(extra)) {
    refused = true;
    return BINDING_ADDRESS_TOO_WIDE;
  }
  return get(handle, ioType, channel, value, extra);
}

bool AddressWasRefused() {
  return refused;
}
