// Whether Windows takes a path for a device rather than a file. Opened as a trace, NUL would
// swallow it without a word, CON would mix it into the program's report, and COM1 or LPT1
// would send it to whatever hangs there; a module's file or its lock there would be no file.
#pragma once

#include <string_view>

// A \\.\ path (//./ too, which Windows reads alike), a path whose last part is a reserved
// name: NUL, CON, PRN, AUX, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9 (the superscript digits
// ¹ ² ³ counting as 1 2 3), in any case, with anything after a dot or a colon and blanks before
// them, which Windows drops; or any other path that Windows itself makes a device path of.
bool IsDeviceName(std::wstring_view path);
