// The four functions of the LabJack driver (labjackud) that ljtdac calls, and the request
// constants it passes to them. On Windows these come from labjackud.dll through the binding;
// elsewhere the simulated driver provides them.
#pragma once

#include <stdint.h>

#include "lj_callconv.h"  // LJ_STDCALL: the driver's calling convention on this platform

enum {
  LJ_DEVICE_TYPE = 6,     // the device the module hangs on
  LJ_CONNECTION_USB = 1,  // connection type of OpenLabJack

  IO_CONFIG_WRITE = 1000,  // IO type of a driver configuration write
  IO_TDAC = 506,           // IO type of a request to the DAC module

  CH_TDAC_CLOCK_PIN = 5119,       // device pin of the module's clock line
  CH_TDAC_SERIAL_NUMBER = 5120,   // module serial number
  CH_TDAC_READ_USER_MEM = 5121,   // read the module's user memory
  CH_TDAC_WRITE_USER_MEM = 5122,  // write the module's user memory
  CH_TDAC_READ_CAL = 5123,        // read the four calibration constants
  CH_TDAC_SET_DACA = 5125,        // set DACA, value in volts
  CH_TDAC_SET_DACB = 5126,        // set DACB, value in volts

  USER_MEM_SIZE = 64,     // bytes of the module's user memory
  CAL_CONSTANTS = 4,      // DACA slope, DACA offset, DACB slope, DACB offset
  ERROR_TEXT_SIZE = 256,  // size of the buffer that ErrorToString fills
};

extern "C" {

// Opens the device. Returns 0 and writes a handle to *handle on success, or a driver error
// code (codes above 1000 mean the device cannot be used).
int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle);

// One write request. Returns 0 on success, or a driver error code. Array requests pass the
// array's address in extra, which is pointer-wide so that it holds an address on any platform.
int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra);

// One read request: the result goes to *value, or for array requests to the array at extra.
// Returns 0 on success, or a driver error code.
int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra);

// Writes the driver's own zero-terminated text for code into text, which holds
// ERROR_TEXT_SIZE bytes. Has no result.
void LJ_STDCALL ErrorToString(int32_t code, char *text);
}
