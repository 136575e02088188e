// The texts of the simulated driver's result codes (ljtdac/labjackud.h), with the details
// behind a code that carries them. The details are one table for the process, unguarded: the
// driver reads and changes it under the process's lock alone.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "common/text_escape.h"  // Quoted and ShownPath, for the messages that name outside text
#include "ljtdac/labjackud.h"    // the codes
#include "module/file_problem.h"

// Every code that has a text of its own, in the order the help lists them.
extern const int32_t kSimErrorCodes[18];

// Remembers what went wrong behind a code, for the code's text.
// @param code    a code that carries details (1003, 1004, 1006, 1011, 1012)
// @param detail  its reason, and the path it names or ""; replaces the code's detail before
// @threads  changes the table: call under the process's lock.
void SetErrorDetail(int32_t code, const FileProblem &detail);

// Whether code carries a detail of this driver's own.
// @param code  any code
// @return true when SetErrorDetail set one since the last ClearErrorDetails
// @threads  reads the table: call under the process's lock.
bool HasErrorDetail(int32_t code);

// Forgets every detail.
// @threads  changes the table: call under the process's lock.
void ClearErrorDetails();

// The text for code, with its details when known.
// @param code  any code
// @return "BASE: REASON: PATH" (or "BASE: REASON", or BASE alone without details), fitting
//         the driver's ERROR_TEXT_SIZE - 1 bytes whole: a path too long for what is left loses
//         its middle, then all but its end; a reason too long even then loses its middle; no
//         character or escape is split. "Unknown error code N" for a code without a text.
// @threads  reads the table: call under the process's lock.
std::string SimErrorText(int32_t code);

// The text for code with detail, whatever is remembered.
// @param code    any code
// @param detail  the reason and path to tell; an empty reason gives the base text alone
// @return as SimErrorText(code), with detail in place of the remembered one
// @threads  safe from any thread: reads only its arguments.
std::string SimErrorText(int32_t code, const FileProblem &detail);

// The text for code without details.
// @param code  any code
// @return the code's own text; nullptr for a code without one (not in kSimErrorCodes)
// @threads  safe from any thread: reads a constant table.
const char *SimBaseText(int32_t code);
