// A fuzzer's mutated trace with its lines signed again, so that the checks behind the crc get
// the mutations: almost no mutated line matches its old checksum, and the reader would stop
// at the first line.
#pragma once

#include <string>
#include <string_view>

#include "trace/trace.h"

// Every line after the first whose crc= holds eight lower-case hex digits gets the checksum of
// what stands before it; other lines stay as they are, so that a line without its crc and one
// with a malformed crc still reach those refusals.
inline std::string SignedTrace(std::string_view data) {
  static const char kField[] = " crc=";
  const size_t field = sizeof kField - 1;
  std::string text;
  size_t pos = 0;
  for (bool first = true; pos < data.size(); first = false) {
    const size_t end = data.find('\n', pos);
    if (end == std::string_view::npos)
      break;
    std::string_view line = data.substr(pos, end - pos);
    pos = end + 1;
    const size_t crc = line.rfind(kField);
    const bool hex = crc != std::string_view::npos && line.size() == crc + field + 8 &&
                     line.find_first_not_of("0123456789abcdef", crc + field) == std::string::npos;
    if (first || !hex) {
      text.append(line.data(), line.size()).push_back('\n');
    } else {
      text += SignTraceLine(line.substr(0, crc));
    }
  }
  text.append(data.substr(pos));  // a last line without its end: the trace is cut
  return text;
}
