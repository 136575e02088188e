// Hex digits as every file and message of these programs writes them: lower case.
#pragma once

#include <stdint.h>

#include <string>

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the byte's two digits to out.
inline void AppendHexByte(std::string *out, uint8_t byte) {
  *out += kHexDigits[byte >> 4];
  *out += kHexDigits[byte & 0xf];
}

// The value of a digit as the programs write it (0-9, a-f), or -1: what they alone write (the
// trace, an escape) takes no other, so that it reads back only as it was written.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The same with upper case too, for a file that a user may have typed.
inline int AnyCaseHexDigit(char c) {
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : HexDigit(c);
}
