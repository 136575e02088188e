// The extra argument of ePut and eGet is pointer-wide, but a 64-bit driver built to a
// declaration of it as a 32-bit integer reads only its low half, sign-extended: an array
// address above 2 GB reaches such a driver as another address.
#pragma once

#include <stdint.h>

// Whether extra reaches a driver that reads it as a 32-bit integer whole. (The conversion
// wraps: C++20 says so, and every compiler we build with already does.)
inline bool FitsInt32Extra(intptr_t extra) {
  return static_cast<intptr_t>(static_cast<int32_t>(extra)) == extra;
}
