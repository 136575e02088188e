// Quoting of outside text (a driver's texts, an address, a path) so that it stands on one line
// of a trace, a state file or a message, and no byte of it reaches a terminal as a command.
// Apart from the rest of the trace format so that the simulated driver, which keeps recorded
// texts, and the recording driver, which names paths, carry only this.
#pragma once

#include <string>
#include <string_view>

// Text in double quotes, with quotes, backslashes and every byte outside printable ASCII
// escaped, so that any text stands on one line and reads back as it was.
std::string EscapeText(std::string_view text);

// Reads what EscapeText wrote, quotes included; false when it is not such a text.
bool UnescapeText(std::string_view quoted, std::string *text);

// Where the first control character of text starts, or npos when it holds none. Control
// characters are those a terminal may act on: C0, DEL, C1 (as UTF-8, or as a lone byte, which
// an 8-bit terminal takes as one), the bidirectional controls U+061C, U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069, which reorder what a line shows, and the separators U+2028
// and U+2029. Only strict UTF-8 is read as characters: an overlong form, a surrogate or a code
// point above U+10FFFF is bytes that are not UTF-8, each judged alone.
size_t FindControl(std::string_view text);

// Outside text (a file's content, a variable's value) as it may stand in a message: quoted,
// with every byte outside printable ASCII escaped, and cut after a few dozen bytes.
std::string Quoted(std::string_view text);

// Which part of a text a cut keeps the larger share of: a path's end names its file, and so
// does the end alone where little room is left; a message's start says what failed.
enum class Keep { kEnd, kOnlyEnd, kStart };

// Outside text as a message shows it unquoted (a path, a trace's field): control characters
// and bytes that are not UTF-8 escaped as in Quoted, every other character as it is, a
// backslash of a Windows path included; when that is longer than max bytes, its middle (with
// Keep::kOnlyEnd, all but its end) is replaced by "...", cut only between whole characters
// and escapes.
std::string Shown(std::string_view text, size_t max = std::string::npos, Keep keep = Keep::kEnd);

inline std::string ShownPath(const std::string &path, size_t max = std::string::npos,
                             Keep keep = Keep::kEnd) {
  return Shown(path, max, keep);
}

// Text built of shown parts (a message) in at most max bytes: as it is when it fits, else cut
// as Shown cuts, between whole characters and whole escapes.
std::string Shortened(std::string_view shown, size_t max, Keep keep);
