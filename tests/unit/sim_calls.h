// The driver calls that the simulator's tests make over and over, as a program makes them.
#pragma once

#include <stdint.h>

#include <string>

#include "ljtdac/labjackud.h"

// The driver's text for code.
inline std::string Text(int32_t code) {
  char text[ERROR_TEXT_SIZE];
  ErrorToString(code, text);
  return text;
}

// Opens the device as the program does.
inline int32_t Open(int32_t *handle) {
  return OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, handle);
}

// Opens the device and tells the driver that the module's clock line is on pin 0.
inline int32_t OpenConfigured(int32_t *handle) {
  const int32_t opened = Open(handle);
  return opened != 0 ? opened : ePut(*handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
}

inline int32_t SetDacA(int32_t handle, double volts) {
  return ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, volts, 0);
}
