#include "user_mem.h"

#include <stdio.h>
#include <string.h>

#include "check.h"
#include "labjackud.h"

enum {
  BYTES_SHOWN = 4,  // only bytes 0-3 are printed and changed
};

// A fixed linear congruential generator: the C library's rand differs between platforms, and
// two runs seeded alike must draw the same bytes everywhere.
static uint32_t randomState = 0;

void SeedRandom(uint32_t seed) {
  randomState = seed;
}

int32_t DrawRandom(void) {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int32_t>((randomState >> 16) & 0x7FFFu);
}

uint8_t DrawToByte(int32_t draw) {
  const double v = draw / 32767.0 * 255.0;
  return static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
}

static void PrintBytes(const char *label, const int8_t *userMem) {
  printf("%s User Mem [0-3] = %d, %d, %d, %d\n", label, userMem[0], userMem[1], userMem[2],
         userMem[3]);
}

void RunUserMemStage(int32_t handle, int8_t *userMem) {
  const intptr_t memAddress = reinterpret_cast<intptr_t>(userMem);

  const int32_t failuresBeforeRead = ReportedFailures();
  CheckDriverResult(eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, memAddress), __LINE__, 0);
  PrintBytes("Read", userMem);
  if (ReportedFailures() != failuresBeforeRead) {
    // Writing back a buffer that was never filled would wipe bytes 4-63 of the module.
    printf("User Mem left unchanged: it could not be read\n");
    return;
  }

  for (int i = 0; i < BYTES_SHOWN; ++i) {
    userMem[i] = static_cast<int8_t>(DrawToByte(DrawRandom()));
  }
  PrintBytes("Write", userMem);

  int8_t written[USER_MEM_SIZE];
  memcpy(written, userMem, sizeof written);
  const int32_t failuresBeforeWrite = ReportedFailures();
  CheckDriverResult(ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0, memAddress), __LINE__, 0);
  CheckDriverResult(eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, memAddress), __LINE__, 0);
  PrintBytes("Read", userMem);

  // Both requests claimed success, so the module must hold what was written.
  if (ReportedFailures() == failuresBeforeWrite && memcmp(written, userMem, sizeof written) != 0) {
    MarkRunFailed();
  }
}
