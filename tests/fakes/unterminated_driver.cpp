// A driver that finds no device and answers ErrorToString by filling the whole buffer with no
// terminator, as a faulty driver might: the program's report must stop at the buffer's end.
#include <string.h>

#include "labjackud.h"

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *, int32_t, int32_t *) {
  return 1001;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t, int32_t, double, intptr_t) {
  return 1002;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t, int32_t, double *, intptr_t) {
  return 1002;
}

void LJ_STDCALL ErrorToString(int32_t, char *text) {
  memset(text, 'x', ERROR_TEXT_SIZE);
}

}  // extern "C"
