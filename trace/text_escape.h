// Quoting of outside text (a driver's texts, an address) so that it stands on one line of a
// trace or a state file and reads back byte for byte. Apart from the rest of the trace format
// so that the simulated driver, which keeps recorded texts, carries only this.
#pragma once

#include <string>
#include <string_view>

// Text in double quotes, with quotes, backslashes and every byte outside printable ASCII
// escaped, so that any text stands on one line and reads back as it was.
std::string EscapeText(std::string_view text);

// Reads what EscapeText wrote, quotes included; false when it is not such a text.
bool UnescapeText(std::string_view quoted, std::string *text);
