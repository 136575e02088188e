// The result codes of the simulated driver.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "module/file_problem.h"
#include "text_escape.h"  // Quoted and ShownPath, for the messages that name outside text

enum SimError : int32_t {
  SIM_OK = 0,                   // the request was carried out
  SIM_INVALID_CHANNEL = 2,      // the channel is not one of the IO type's
  SIM_INVALID_IO_TYPE = 3,      // the driver has no such IO type
  SIM_OUT_OF_RANGE = 4,         // the value, or the DAC code it gives, is out of range
  SIM_MISSING_POINTER = 6,      // the request needs a value pointer or array address
  SIM_NO_MODULE_ANSWER = 40,    // the module is wired to another clock pin than configured
  SIM_NO_DEVICE = 1001,         // no device of that type on that connection and address
  SIM_INVALID_HANDLE = 1002,    // the handle is not that of the open device
  SIM_STATE_UNREADABLE = 1003,  // the state file is missing its parts, malformed or unreadable
  SIM_STATE_NOT_SAVED = 1004,   // the module's new state could not be written to its file
  SIM_DEVICE_IN_USE = 1005,     // another process holds the device
  SIM_BAD_FAULT_LIST = 1006,    // LJTDAC_SIM_FAULTS cannot be parsed
};

// Every code that has a text of its own, in the order the help lists them.
extern const int32_t kSimErrorCodes[12];

// Remembers what went wrong behind a code that carries details (1003, 1004, 1006), for the
// code's text.
void SetErrorDetail(int32_t code, const FileProblem &detail);

// Whether code carries a detail of this driver's own.
bool HasErrorDetail(int32_t code);

// Forgets every detail.
void ClearErrorDetails();

// The text for code, with its details when known. It fits the driver's 255 characters: the
// reason comes first, and a path too long for what is left loses its middle.
std::string SimErrorText(int32_t code);

// The text for code with detail, whatever is remembered.
std::string SimErrorText(int32_t code, const FileProblem &detail);

// The text for code without details.
const char *SimBaseText(int32_t code);
