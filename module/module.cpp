#include "module.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/hex.h"
#include "common/shortest_double.h"
#include "common/text_escape.h"

static const char kHeader[] = "ljtdac-sim-state 1";
static const char kHeaderV2[] = "ljtdac-sim-state 2";

bool Module::operator==(const Module &other) const {
  // Constants compare bit for bit, so that -0 and 0 are told apart as the file tells them.
  return serial == other.serial && std::memcmp(cal.data(), other.cal.data(), sizeof cal) == 0 &&
         modulePin == other.modulePin && dacA == other.dacA && dacB == other.dacB &&
         userMem == other.userMem && texts == other.texts;
}

bool IsClockPin(double pin) {
  return pin >= 0.0 && pin <= kMaxClockPin && std::floor(pin) == pin;
}

Module FactoryModule() {
  Module module{};
  module.serial = 53000123;
  module.cal = {3269.4, 32804.6, 3282.1, 32741.3};
  module.modulePin = 0;
  module.dacA = 32805;
  module.dacB = 32741;
  module.userMem.fill(0xff);
  return module;
}

std::string FormatState(const Module &module) {
  std::string text = std::string(module.texts.empty() ? kHeader : kHeaderV2) + "\n";
  text += "serial " + std::to_string(module.serial) + "\n";
  text += "cal";
  for (double c : module.cal) {
    text += " " + ShortestDouble(c);
  }
  text += "\nmodule_pin " + std::to_string(module.modulePin) + "\n";
  text += "dac_a " + std::to_string(module.dacA) + "\n";
  text += "dac_b " + std::to_string(module.dacB) + "\n";
  text += "user_mem ";
  for (uint8_t b : module.userMem) {
    AppendHexByte(&text, b);
  }
  text += "\n";
  for (const auto &[code, said] : module.texts) {
    text += "text " + std::to_string(code) + " " + EscapeText(said) + "\n";
  }
  return text;
}

namespace {

enum Key { kSerial, kCal, kModulePin, kDacA, kDacB, kUserMem, kKeyCount };
const char *const kKeyNames[kKeyCount] = {"serial", "cal",   "module_pin",
                                          "dac_a",  "dac_b", "user_mem"};
const size_t kFieldCounts[kKeyCount] = {1, 4, 1, 1, 1, 1};

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start)
      fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// A whole decimal number from 0 to max, digits only.
bool ParseWhole(std::string_view field, uint64_t max, uint64_t *out) {
  if (field.empty() || field.size() > 20)
    return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max)
      return false;
  }
  *out = value;
  return true;
}

bool ParseFinite(std::string_view field, double *out) {
  // Plain decimal only: strtod alone would also take blanks, a plus sign and hex.
  if (field.empty() || field.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      field[0] == '+')
    return false;
  const std::string text(field);
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value))
    return false;
  // strtod says ERANGE for a subnormal too, which a module may hold and reads back exactly;
  // only a number too small to be anything but 0 is refused.
  if (errno == ERANGE && value == 0)
    return false;
  *out = value;
  return true;
}

// Checks one key's values and stores them; returns what is wrong, or "" when they are fine.
std::string ParseValues(Key key, const std::vector<std::string_view> &values, Module *module) {
  uint64_t whole = 0;
  switch (key) {
    case kSerial:
      if (!ParseWhole(values[0], UINT32_MAX, &whole)) {
        return "serial is not a whole number from 0 to 4294967295";
      }
      module->serial = static_cast<uint32_t>(whole);
      return "";
    case kCal:
      for (size_t i = 0; i < 4; ++i) {
        if (!ParseFinite(values[i], &module->cal[i])) {
          return "cal value " + std::to_string(i + 1) + " is not a finite number";
        }
      }
      return "";
    case kModulePin:
      if (!ParseWhole(values[0], kMaxClockPin, &whole)) {
        return "module_pin is not a whole number from 0 to " + std::to_string(kMaxClockPin);
      }
      module->modulePin = static_cast<int32_t>(whole);
      return "";
    case kDacA:
    case kDacB:
      if (!ParseWhole(values[0], UINT16_MAX, &whole)) {
        return std::string(kKeyNames[key]) + " is not a whole number from 0 to 65535";
      }
      (key == kDacA ? module->dacA : module->dacB) = static_cast<uint16_t>(whole);
      return "";
    case kUserMem:
      if (values[0].size() != 2 * kUserMemBytes) {
        return "user_mem has " + std::to_string(values[0].size()) + " hex digits, not " +
               std::to_string(2 * kUserMemBytes);
      }
      for (size_t i = 0; i < kUserMemBytes; ++i) {
        const int high = AnyCaseHexDigit(values[0][2 * i]);
        const int low = AnyCaseHexDigit(values[0][2 * i + 1]);
        if (high < 0 || low < 0)
          return "user_mem holds a character that is not a hex digit";
        module->userMem[i] = static_cast<uint8_t>(high * 16 + low);
      }
      return "";
    case kKeyCount: break;
  }
  return "internal: unknown key";
}

// A "text CODE \"TEXT\"" line: a real driver's text for one code.
std::string ParseText(std::string_view line, Module *module) {
  const size_t key = line.find("text");
  size_t pos = key + 4;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  const size_t codeStart = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
  const std::string_view codeField = line.substr(codeStart, pos - codeStart);
  int32_t code = 0;
  const auto result = std::from_chars(codeField.data(), codeField.data() + codeField.size(), code);
  if (codeField.empty() || result.ec != std::errc() ||
      result.ptr != codeField.data() + codeField.size()) {
    return "text needs a code, a whole number";
  }
  std::string_view quoted = line.substr(pos);
  while (!quoted.empty() && (quoted.front() == ' ' || quoted.front() == '\t'))
    quoted.remove_prefix(1);
  while (!quoted.empty() && (quoted.back() == ' ' || quoted.back() == '\t'))
    quoted.remove_suffix(1);
  std::string said;
  if (!UnescapeText(quoted, &said))
    return "text " + std::to_string(code) + " needs its text in double quotes";
  const std::string wrong = TextProblem(said);
  if (!wrong.empty())
    return "text " + std::to_string(code) + " " + wrong;
  if (!module->texts.emplace(code, said).second)
    return "duplicate text for code " + std::to_string(code);
  return "";
}

}  // namespace

std::string TextProblem(std::string_view text) {
  if (text.size() >= ERROR_TEXT_SIZE)
    return "is longer than " + std::to_string(ERROR_TEXT_SIZE - 1) + " bytes";
  const size_t control = FindControl(text);
  if (control != std::string::npos)
    return "holds a control character (at byte " + std::to_string(control + 1) + ")";
  return "";
}

bool ParseState(std::string_view text, Module *module, std::string *problem) {
  if (text.size() > kMaxStateFileBytes) {
    *problem = "file is larger than 64 KiB";
    return false;
  }
  Module parsed{};
  bool seen[kKeyCount] = {};
  bool withTexts = false;
  size_t lineNumber = 0;
  // A file saved by a Windows editor may start with a byte order mark and end its lines
  // with CR LF; it still means the same module.
  size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    pos = end + 1;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";

    if (lineNumber == 1) {
      if (line != kHeader && line != kHeaderV2) {
        *problem = where + "not a state file (the first line must be \"" + kHeader + "\", or \"" +
                   kHeaderV2 + "\" for one with texts)";
        return false;
      }
      withTexts = line == kHeaderV2;
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.empty() || fields[0][0] == '#')
      continue;
    if (withTexts && fields[0] == "text") {
      const std::string wrong = ParseText(line, &parsed);
      if (!wrong.empty()) {
        *problem = where + wrong;
        return false;
      }
      continue;
    }

    int key = 0;
    while (key < kKeyCount && fields[0] != kKeyNames[key]) ++key;
    if (key == kKeyCount) {
      *problem = where + "unknown key " + Quoted(fields[0]);
      return false;
    }
    if (seen[key]) {
      *problem = where + "duplicate key \"" + kKeyNames[key] + "\"";
      return false;
    }
    seen[key] = true;
    const std::vector<std::string_view> values(fields.begin() + 1, fields.end());
    if (values.size() < kFieldCounts[key]) {
      *problem = where + kKeyNames[key] + " needs " + std::to_string(kFieldCounts[key]) +
                 (kFieldCounts[key] == 1 ? " value" : " values");
      return false;
    }
    if (values.size() > kFieldCounts[key]) {
      *problem = where + "extra fields after " + kKeyNames[key];
      return false;
    }
    const std::string wrong = ParseValues(static_cast<Key>(key), values, &parsed);
    if (!wrong.empty()) {
      *problem = where + wrong;
      return false;
    }
  }
  if (lineNumber == 0) {
    *problem = "file is empty";
    return false;
  }
  for (int key = 0; key < kKeyCount; ++key) {
    if (!seen[key]) {
      *problem = std::string("missing key \"") + kKeyNames[key] + "\"";
      return false;
    }
  }
  *module = parsed;
  return true;
}
