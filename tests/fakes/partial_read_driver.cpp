// A driver whose read-back of the user memory fails (code 7) after it has written byte 0 of
// the buffer, and nothing else: the program must show that byte as the driver wrote it and
// every other byte as it was written. Every other request succeeds; the first read gives the
// bytes 0 to 63.
#include <string.h>

#include "ljtdac/labjackud.h"

namespace {

int memReads = 0;

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *, int32_t, int32_t *handle) {
  *handle = 1;
  return 0;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t, int32_t, double, intptr_t) {
  return 0;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t, int32_t channel, double *value, intptr_t extra) {
  if (channel == CH_TDAC_SERIAL_NUMBER && value != nullptr) {
    *value = 41000777;
  } else if (channel == CH_TDAC_READ_USER_MEM) {
    int8_t *mem = reinterpret_cast<int8_t *>(extra);
    if (++memReads == 1) {
      for (int i = 0; i < USER_MEM_SIZE; ++i) mem[i] = static_cast<int8_t>(i);
      return 0;
    }
    // Differs from both the byte written and the complement that the buffer holds.
    mem[0] = static_cast<int8_t>(mem[0] ^ 0x0f);
    return 7;
  }
  return 0;
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  strcpy(text, code == 7 ? "Read cut short" : "Other");
}

}  // extern "C"
