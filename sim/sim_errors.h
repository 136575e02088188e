// The texts of the simulated driver's result codes (ljtdac/labjackud.h), with the details
// behind a code that carries them.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "common/text_escape.h"  // Quoted and ShownPath, for the messages that name outside text
#include "ljtdac/labjackud.h"    // the codes
#include "module/file_problem.h"

// Every code that has a text of its own, in the order the help lists them.
extern const int32_t kSimErrorCodes[18];

// Remembers what went wrong behind a code that carries details (1003, 1004, 1006, 1011,
// 1012), for the code's text.
void SetErrorDetail(int32_t code, const FileProblem &detail);

// Whether code carries a detail of this driver's own.
bool HasErrorDetail(int32_t code);

// Forgets every detail.
void ClearErrorDetails();

// The text for code, with its details when known. It fits the driver's 255 bytes whole: a
// path too long for what is left loses its middle, then all but its end; a reason too long
// even then loses its middle; no character or escape is split.
std::string SimErrorText(int32_t code);

// The text for code with detail, whatever is remembered.
std::string SimErrorText(int32_t code, const FileProblem &detail);

// The text for code without details.
const char *SimBaseText(int32_t code);
