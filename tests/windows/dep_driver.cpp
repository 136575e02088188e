// A labjackud.dll that needs a DLL of its own, ljdep.dll, as a vendor's driver may: its open
// fails with code 1, whose text says which ljdep.dll was loaded. Everything else succeeds.
#include <stdio.h>

#include "ljtdac/labjackud.h"

extern "C" const char *LjdepWhere();  // ljdep.dll

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *, int32_t, int32_t *handle) {
  *handle = 1;
  return 1;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t, int32_t, double, intptr_t) {
  return 0;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t, int32_t, double *, intptr_t) {
  return 0;
}

void LJ_STDCALL ErrorToString(int32_t, char *text) {
  snprintf(text, ERROR_TEXT_SIZE, "ljdep.dll %s", LjdepWhere());
}

}  // extern "C"
