#include "text_escape.h"

#include <vector>

#include "hex.h"

namespace {

constexpr size_t kQuoteMax = 32;  // bytes of outside text worth showing

void AppendEscaped(std::string *out, unsigned char c) {
  switch (c) {
    case '\r': *out += "\\r"; break;
    case '\n': *out += "\\n"; break;
    case '\t': *out += "\\t"; break;
    default: *out += "\\x"; AppendHexByte(out, c);
  }
}

bool Continues(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// One character of outside text, or one byte that starts none.
struct Unit {
  size_t size;   // bytes
  bool utf8;     // a whole UTF-8 character
  bool control;  // one a terminal may act on
};

// The unit at text[i]. Every check of outside text goes through here, so that what a message
// escapes and what a driver text may not hold are the same characters.
Unit UnitAt(std::string_view text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t n = lead < 0x80   ? 1
                   : lead < 0xc2 ? 0
                   : lead < 0xe0 ? 2
                   : lead < 0xf0 ? 3
                   : lead < 0xf5 ? 4
                                 : 0;
  bool whole = n > 0 && i + n <= text.size();
  for (size_t k = 1; whole && k < n; ++k)
    whole = Continues(static_cast<unsigned char>(text[i + k]));
  const unsigned char second = whole && n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
  // Strict UTF-8: an overlong form (e0 82 9b is CSI, U+009B, in three bytes), a surrogate and a
  // code point above U+10FFFF are not characters, whatever a lax decoder makes of them.
  if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
      (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
    whole = false;
  if (!whole)  // a lone byte from 0x80 to 0x9f is C1 to a terminal in an 8-bit code
    return {1, false, lead >= 0x80 && lead < 0xa0};
  const unsigned char third = n > 2 ? static_cast<unsigned char>(text[i + 2]) : 0;
  const bool c0 = lead < 0x20 || lead == 0x7f;
  const bool c1 = lead == 0xc2 && second < 0xa0;
  // Every Bidi_Control (U+061C; U+200E, U+200F; U+202A-U+202E; U+2066-U+2069), which reorders
  // what a line shows, and the line and paragraph separators U+2028 and U+2029, which break it.
  const bool alm = lead == 0xd8 && second == 0x9c;
  const bool marks = lead == 0xe2 && second == 0x80 &&
                     (third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae));
  const bool isolates = lead == 0xe2 && second == 0x81 && third >= 0xa6 && third <= 0xa9;
  return {n, true, c0 || c1 || alm || marks || isolates};
}

// text cut into what a message shows of it, one character or escape each.
std::vector<std::string> ShownUnits(std::string_view text) {
  std::vector<std::string> units;
  for (size_t i = 0; i < text.size();) {
    const Unit unit = UnitAt(text, i);
    std::string shown;
    if (!unit.utf8 || unit.control) {
      for (size_t k = 0; k < unit.size; ++k)
        AppendEscaped(&shown, static_cast<unsigned char>(text[i + k]));
    } else {
      shown = text.substr(i, unit.size);
    }
    i += unit.size;
    units.push_back(std::move(shown));
  }
  return units;
}

// shown (text as Shown, Quoted or EscapeText wrote it) cut the same way: an escape is one
// unit, and so is each character, or byte that starts none, between escapes.
std::vector<std::string> UnitsOfShown(std::string_view shown) {
  std::vector<std::string> units;
  for (size_t i = 0; i < shown.size();) {
    size_t n = UnitAt(shown, i).size;
    if (shown[i] == '\\' && i + 1 < shown.size()) {
      const char next = shown[i + 1];
      if (next == 'x' && i + 3 < shown.size() && HexDigit(shown[i + 2]) >= 0 &&
          HexDigit(shown[i + 3]) >= 0)
        n = 4;
      else if (next == 'r' || next == 'n' || next == 't' || next == '\\' || next == '"')
        n = 2;
    }
    units.emplace_back(shown.substr(i, n));
    i += n;
  }
  return units;
}

std::string Joined(const std::vector<std::string> &units, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += units[i];
  return text;
}

// units joined in at most max bytes: whole when they fit, else with their middle replaced by
// "...", the start given the share that keep asks for and the end the rest. A unit is never
// split.
std::string Cut(const std::vector<std::string> &units, size_t max, Keep keep) {
  static const char kGap[] = "...";
  const size_t gap = sizeof kGap - 1;
  size_t total = 0;
  for (const std::string &unit : units) total += unit.size();
  if (total <= max)
    return Joined(units, 0, units.size());
  const size_t room = max > gap ? max - gap : 0;
  const size_t headRoom = keep == Keep::kEnd     ? room / 3
                          : keep == Keep::kStart ? room - room / 3
                                                 : 0;
  size_t head = 0, used = 0;
  while (head < units.size() && used + units[head].size() <= headRoom) used += units[head++].size();
  size_t tail = units.size();
  while (tail > head && used + units[tail - 1].size() <= room) used += units[--tail].size();
  return Joined(units, 0, head) + kGap + Joined(units, tail, units.size());
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      quoted += "\\x";
      AppendHexByte(&quoted, c);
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

size_t FindControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Unit unit = UnitAt(text, i);
    if (unit.control)
      return i;
    i += unit.size;
  }
  return std::string_view::npos;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  const size_t shown = text.size() > kQuoteMax ? kQuoteMax : text.size();
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      AppendEscaped(&quoted, c);
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  if (shown < text.size())
    quoted += "...";
  return quoted;
}

std::string Shown(std::string_view text, size_t max, Keep keep) {
  return Cut(ShownUnits(text), max, keep);
}

std::string Shortened(std::string_view shown, size_t max, Keep keep) {
  return Cut(UnitsOfShown(shown), max, keep);
}
