// A labjackud.dll with OpenLabJack, ePut and eGet but no ErrorToString: the binding must
// refuse it as a whole rather than call into half a driver.
#include "ljtdac/labjackud.h"

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *, int32_t, int32_t *handle) {
  *handle = 1;
  return 0;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t, int32_t, double, intptr_t) {
  return 0;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t, int32_t, double *, intptr_t) {
  return 0;
}

}  // extern "C"
