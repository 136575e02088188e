// ljtdac: puts an LJTDAC module through its paces: sets both DAC outputs, reads the module's
// calibration constants and serial number, and runs a round trip through its user memory.
// Every driver failure is reported on stdout; the exit status says how the run went.
//
// Every driver call of the program stands in this file, each on its own line, because a
// report names the line of its call but not the file.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "ljtdac/labjackud.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "random_bytes.h"
#include "run.h"
#include "usage.h"

enum {
  BYTES_SHOWN = 4,  // only bytes 0-3 of the user memory are printed and changed
};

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
  // Every byte differs from the one written, so a read-back that reads nothing cannot pass
  // for the written bytes.
  for (int i = 0; i < USER_MEM_SIZE; ++i) {
    userMem[i] = static_cast<int8_t>(~written[i]);
  }
  const int32_t failuresBeforeReadBack = ReportedFailures();
  CheckDriverResult(eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, memAddress), __LINE__, 0);
  if (ReportedFailures() != failuresBeforeReadBack) {
    // A failed read-back shows the buffer as it stands, written bytes and all: the complement
    // was put there only to catch a read that claims success, and no one wrote it.
    for (int i = 0; i < USER_MEM_SIZE; ++i) {
      if (userMem[i] == static_cast<int8_t>(~written[i])) {
        userMem[i] = written[i];
      }
    }
  }
  PrintBytes("Read", userMem);

  // Both requests claimed success, so the module must hold what was written.
  if (ReportedFailures() == failuresBeforeWrite && memcmp(written, userMem, sizeof written) != 0) {
    MarkRunFailed();
  }
}

int main(int argc, char **argv) {
  BufferStdout();
  // Asking for help must never drive the outputs or rewrite the module's memory.
  if (AnswerInfoRequest(argc, argv)) {
    return OutputWritten() ? EXIT_RUN_CLEAN : EXIT_RUN_REPORTED;
  }

  int32_t handle = 0;
  double cal[CAL_CONSTANTS] = {0.0, 0.0, 0.0, 0.0};
  double serialNumber = 0.0;
  int8_t userMem[USER_MEM_SIZE] = {0};
  const intptr_t calAddress = reinterpret_cast<intptr_t>(cal);

  SeedRandom(TickCount());

  CheckDriverResult(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), __LINE__, 0);
  CheckDriverResult(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), __LINE__, 0);

  CheckDriverResult(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), __LINE__, 0);
  printf("DACA set to 1.2 volts\n\n");
  CheckDriverResult(ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), __LINE__, 0);
  printf("DACB set to 2.3 volts\n\n");

  CheckDriverResult(eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, nullptr, calAddress), __LINE__, 0);
  printf("DACA Slope = %.1f bits/volt\n", cal[0]);
  printf("DACA Offset = %.1f bits\n", cal[1]);
  printf("DACB Slope = %.1f bits/volt\n", cal[2]);
  printf("DACB Offset = %.1f bits\n\n", cal[3]);

  CheckDriverResult(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serialNumber, 0), __LINE__, 0);
  printf("LJTDAC Serial Number = %.0f\n\n", serialNumber);

  RunUserMemStage(handle, userMem);

  // Flush first: with stdout piped, the output would otherwise sit unshown during the wait.
  const bool shown = OutputWritten();
  getchar();
  if (!shown) {
    MarkRunFailed();
  }
  return RunExitStatus();
}
