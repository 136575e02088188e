// A driver that finds no device and answers ErrorToString with no terminator in the whole
// buffer, and its text going on for 299 bytes, past the buffer's end, as a faulty driver's
// might: the program must survive it, and its report stop at the buffer's end.
#include <string.h>

#include "ljtdac/labjackud.h"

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
  memset(text, 'x', 299);
  text[299] = '\0';
}

}  // extern "C"
