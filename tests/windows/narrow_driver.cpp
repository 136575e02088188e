// A labjackud.dll built to the driver declaration that takes the extra argument as a 32-bit
// integer, as a 64-bit build of the vendor's headers would be: it reads only the low half of
// the argument's slot and sign-extends it back into a pointer. Behind it is the simulator, whose
// own ePut and eGet the .def file does not export: NarrowPut and NarrowGet stand in their names.
#include "ljtdac/labjackud.h"

extern "C" {

int32_t LJ_STDCALL NarrowPut(int32_t handle, int32_t ioType, int32_t channel, double value,
                             int32_t extra) {
  return ePut(handle, ioType, channel, value, static_cast<intptr_t>(extra));
}

int32_t LJ_STDCALL NarrowGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                             int32_t extra) {
  return eGet(handle, ioType, channel, value, static_cast<intptr_t>(extra));
}

}  // extern "C"
