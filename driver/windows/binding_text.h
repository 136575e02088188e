// The texts of the binding's own codes, with Windows' own words for the error behind them.
#pragma once

#include <stdint.h>

// Writes the message for one of the binding's codes into text (ERROR_TEXT_SIZE bytes, always
// terminated): what failed, the system's text for windowsError, and the number. missing names
// the function that 1101 could not find. unloadable, for error 193, says what the file is, as
// read from its header ("" when it showed nothing wrong); without it, the other width is
// presumed, as the likeliest cause. For error 126 it names the driver's own DLL that is
// missing, in place of the hint to install the driver.
void BindingErrorText(int32_t code, unsigned long windowsError, const char *missing, char *text,
                      const char *unloadable = nullptr);
