// A labjackud.dll built to the driver declaration that takes the extra argument as a 32-bit
// integer, as a 64-bit build of the vendor's headers would be: it reads only the low half of
// the argument's slot and sign-extends it back into a pointer. Behind it is the simulator,
// built for this DLL with its own ePut and eGet renamed SimWidePut and SimWideGet.
#include "labjackud.h"

extern "C" {

int32_t LJ_STDCALL NarrowPut(int32_t handle, int32_t ioType, int32_t channel, double value,
                             int32_t extra) {
  return SimWidePut(handle, ioType, channel, value, static_cast<intptr_t>(extra));
}

int32_t LJ_STDCALL NarrowGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                             int32_t extra) {
  return SimWideGet(handle, ioType, channel, value, static_cast<intptr_t>(extra));
}

}  // extern "C"
