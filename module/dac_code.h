// The code that a DAC output is set to for a voltage, as the module computes it from the
// output's calibration. The simulated driver and capture both use it, so that a captured module
// holds the code the real one was set to.
#pragma once

#include <stdint.h>

// volts * slope + offset rounded to the nearest code, a half away from zero. False, and *code
// untouched, when volts is not finite or the code falls outside 0-65535.
bool DacCode(double volts, double slope, double offset, uint16_t *code);
