/* A driver with the four functions and nothing of the simulator's control, as the vendor's is,
 * for the package's tests of Driver(path): a device whose serial number is 7, whose user memory
 * keeps what is written, and whose ErrorToString names the code. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ljtdac/labjackud.h"

static uint8_t memory[USER_MEM_SIZE];

int32_t OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                    int32_t firstFound, int32_t *handle) {
  (void)address;
  (void)firstFound;
  if (deviceType != LJ_DEVICE_TYPE || connectionType != LJ_CONNECTION_USB) {
    return SIM_NO_DEVICE;
  }
  *handle = 9;
  return 0;
}

int32_t ePut(int32_t handle, int32_t ioType, int32_t channel, double value, intptr_t extra) {
  if (handle != 9) {
    return SIM_INVALID_HANDLE;
  }
  if (ioType == IO_TDAC && channel == CH_TDAC_WRITE_USER_MEM) {
    memcpy(memory, (const void *)extra, USER_MEM_SIZE);
  }
  return value > 10.0 ? SIM_OUT_OF_RANGE : 0;
}

int32_t eGet(int32_t handle, int32_t ioType, int32_t channel, double *value, intptr_t extra) {
  if (handle != 9 || ioType != IO_TDAC) {
    return SIM_INVALID_HANDLE;
  }
  if (channel == CH_TDAC_SERIAL_NUMBER) {
    *value = 7.0;
  } else if (channel == CH_TDAC_READ_USER_MEM) {
    memcpy((void *)extra, memory, USER_MEM_SIZE);
  } else if (channel == CH_TDAC_READ_CAL) {
    const double cal[CAL_CONSTANTS] = {1.0, 2.0, 3.0, 4.0};
    memcpy((void *)extra, cal, sizeof cal);
  }
  return 0;
}

void ErrorToString(int32_t code, char *text) {
  snprintf(text, ERROR_TEXT_SIZE, "fake driver code %d", (int)code);
}
