// Windows' wide texts as the UTF-8 that the programs print and keep, for the simulated driver's
// file work and the recorder alike.
#pragma once

#include <windows.h>

#include <string>

// length wide characters of text in UTF-8.
std::string Utf8(const wchar_t *text, size_t length);

// UTF-8 text as the wide text of the W calls.
std::wstring Wide(const std::string &text);

// Windows' own text for an error, without its closing dot, and the number, as in "Access
// denied (Windows error 5)"; the number alone where Windows has no text for it. An insert of
// the text's (%1, as in "Bad EXE format for %1") becomes insert, or "the file" without one.
std::string WindowsErrorText(DWORD error, const std::string &insert = "");
