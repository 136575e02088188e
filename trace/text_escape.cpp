/*
 * Writes bytes as one quoted, printable line and reads them back. The reader builds its result
 * apart and hands it over only at the end, so a refused text leaves the caller's string unchanged.
 */
#include "text_escape.h"

namespace {

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string quoted = "\"";
  // Unsigned, so that a byte such as 0xe9 compares as above 0x7f and c >> 4 gives the index 14,
  // not a negative one.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      quoted += "\\x";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

bool UnescapeText(std::string_view quoted, std::string *text) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return false;
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '"')
      return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    // The escaped character must stand before the closing quote: in the three characters "\" the
    // backslash has none.
    if (i + 2 >= quoted.size())
      return false;
    const char next = quoted[++i];
    if (next == '"' || next == '\\') {
      out += next;
    } else if (next == 'x' && i + 3 < quoted.size() && HexDigit(quoted[i + 1]) >= 0 &&
               HexDigit(quoted[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(quoted[i + 1]) * 16 + HexDigit(quoted[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  *text = std::move(out);
  return true;
}
