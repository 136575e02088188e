// ljtdac: puts an LJTDAC module through its paces: sets both DAC outputs, reads the module's
// calibration constants and serial number, and runs a round trip through its user memory.
// Every driver failure is reported on stdout; the exit status says how the run went.
#include <stdint.h>
#include <stdio.h>

#include "check.h"
#include "labjackud.h"
#include "ticks.h"
#include "user_mem.h"

int main(int, char **) {
  int32_t handle = 0;
  double cal[CAL_CONSTANTS] = {0.0, 0.0, 0.0, 0.0};
  double serialNumber = 0.0;
  int8_t userMem[USER_MEM_SIZE] = {0};
  const intptr_t calAddress = reinterpret_cast<intptr_t>(cal);

  SeedRandom(GetTickCount());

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
  fflush(stdout);
  getchar();
  return RunExitStatus();
}
