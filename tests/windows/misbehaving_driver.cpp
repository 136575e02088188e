// A labjackud.dll that misbehaves as a real driver may, for the recorder's tests:
// - its texts carry a running number ("text number 1"), so that a call of ErrorToString that
//   the program did not make shows in the next text;
// - its text for code 6 is 299 bytes long, past the 256-byte buffer of the declaration, or as
//   many bytes as MISBEHAVING_TEXT_BYTES says (70000: past any room a caller gives);
// - opened with the address "overrun", it writes 16 bytes past the calibration array and 8
//   past the user memory; with MISBEHAVING_ARRAY_BYTES set, that many past the calibration
//   array, whatever the address.
// Setting DACA returns 5 and DACB 6; the rest answers as a module with the factory calibration
// whose user memory keeps what is written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ljtdac/labjackud.h"

namespace {

int texts = 0;
bool overrun = false;
unsigned char memory[USER_MEM_SIZE] = {0x0b, 0xad, 0xca, 0xfe};

void Overrun(intptr_t extra, size_t size, size_t past) {
  if (overrun)
    memset(reinterpret_cast<char *>(extra) + size, 'O', past);
}

size_t CalOverrun() {
  const char *bytes = getenv("MISBEHAVING_ARRAY_BYTES");
  if (bytes == nullptr)
    return 16;
  overrun = true;
  return strtoul(bytes, nullptr, 10);
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *address, int32_t, int32_t *handle) {
  overrun = address != nullptr && strcmp(address, "overrun") == 0;
  *handle = 1;
  return 0;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t ioType, int32_t channel, double, intptr_t extra) {
  if (ioType != IO_TDAC)
    return 0;
  if (channel == CH_TDAC_SET_DACA)
    return 5;
  if (channel == CH_TDAC_SET_DACB)
    return 6;
  if (channel == CH_TDAC_WRITE_USER_MEM)
    memcpy(memory, reinterpret_cast<const void *>(extra), USER_MEM_SIZE);
  return 0;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t ioType, int32_t channel, double *value, intptr_t extra) {
  if (ioType != IO_TDAC)
    return 0;
  if (channel == CH_TDAC_READ_CAL) {
    const double cal[CAL_CONSTANTS] = {3269.4, 32804.6, 3282.1, 32741.3};
    memcpy(reinterpret_cast<void *>(extra), cal, sizeof cal);
    Overrun(extra, sizeof cal, CalOverrun());
  } else if (channel == CH_TDAC_READ_USER_MEM) {
    memcpy(reinterpret_cast<void *>(extra), memory, USER_MEM_SIZE);
    Overrun(extra, USER_MEM_SIZE, 8);
  } else if (channel == CH_TDAC_SERIAL_NUMBER) {
    *value = 41000777;
  }
  return 0;
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  ++texts;
  if (code == 6) {
    const char *bytes = getenv("MISBEHAVING_TEXT_BYTES");
    const size_t length = bytes != nullptr ? strtoul(bytes, nullptr, 10) : 299;
    memset(text, 'L', length);
    text[length] = '\0';
  } else {
    sprintf(text, "text number %d", texts);
  }
}

}  // extern "C"
