#include "address_guard.h"

namespace {

bool refused = false;

bool FitsDriverArgument(intptr_t extra) {
  // Conversion to int32_t wraps (C++20 says so, and every compiler we build with already does).
  return static_cast<intptr_t>(static_cast<int32_t>(extra)) == extra;
}

}  // namespace

int32_t GuardedPut(EPutFn put, int32_t handle, int32_t ioType, int32_t channel, double value,
                   intptr_t extra) {
  if (!FitsDriverArgument(extra)) {
    refused = true;
    return BINDING_ADDRESS_TOO_WIDE;
  }
  return put(handle, ioType, channel, value, extra);
}

int32_t GuardedGet(EGetFn get, int32_t handle, int32_t ioType, int32_t channel, double *value,
                   intptr_t extra) {
  if (!FitsDriverArgument(extra)) {
    refused = true;
    return BINDING_ADDRESS_TOO_WIDE;
  }
  return get(handle, ioType, channel, value, extra);
}

bool AddressWasRefused() {
  return refused;
}
