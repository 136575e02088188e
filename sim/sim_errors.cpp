#include "sim_errors.h"

#include <map>
#include <utility>
#include <vector>

const int32_t kSimErrorCodes[12] = {SIM_OK,
                                    SIM_INVALID_CHANNEL,
                                    SIM_INVALID_IO_TYPE,
                                    SIM_OUT_OF_RANGE,
                                    SIM_MISSING_POINTER,
                                    SIM_NO_MODULE_ANSWER,
                                    SIM_NO_DEVICE,
                                    SIM_INVALID_HANDLE,
                                    SIM_STATE_UNREADABLE,
                                    SIM_STATE_NOT_SAVED,
                                    SIM_DEVICE_IN_USE,
                                    SIM_BAD_FAULT_LIST};

namespace {

constexpr size_t kTextMax = 255;  // ErrorToString's buffer, less its terminator
constexpr size_t kQuoteMax = 32;  // bytes of outside text worth showing
constexpr size_t kPathMin = 40;   // below this a path no longer tells where it is
constexpr char kPathLead[] = ": ";

std::map<int32_t, FileProblem> &Details() {
  static std::map<int32_t, FileProblem> details;
  return details;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string *out, unsigned char c) {
  switch (c) {
    case '\r': *out += "\\r"; break;
    case '\n': *out += "\\n"; break;
    case '\t': *out += "\\t"; break;
    default:
      *out += "\\x";
      *out += kHex[c >> 4];
      *out += kHex[c & 0xf];
  }
}

bool Continues(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// How many bytes the UTF-8 character at text[i] takes, or 0 when no valid one starts there.
size_t CharLength(const std::string &text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t n = lead < 0x80   ? 1
                   : lead < 0xc2 ? 0
                   : lead < 0xe0 ? 2
                   : lead < 0xf0 ? 3
                   : lead < 0xf5 ? 4
                                 : 0;
  if (n == 0 || i + n > text.size())
    return 0;
  for (size_t k = 1; k < n; ++k)
    if (!Continues(static_cast<unsigned char>(text[i + k])))
      return 0;
  return n;
}

// path cut into what a message shows of it, one character or escape each: control
// characters (C0, DEL and C1) and bytes that are not UTF-8 are escaped as in quoted content,
// so that no path can end a line or reach the terminal as a command; every other character,
// a backslash of a Windows path included, stands as it is.
std::vector<std::string> PathUnits(const std::string &path) {
  std::vector<std::string> units;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    const size_t n = CharLength(path, i);
    const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(path[i + 1]) < 0xa0;
    std::string unit;
    if (n == 0 || c1 || c < 0x20 || c == 0x7f) {
      for (size_t k = 0; k < (n == 0 ? 1 : n); ++k)
        AppendEscaped(&unit, static_cast<unsigned char>(path[i + k]));
      i += n == 0 ? 1 : n;
    } else {
      unit = path.substr(i, n);
      i += n;
    }
    units.push_back(std::move(unit));
  }
  return units;
}

std::string Joined(const std::vector<std::string> &units, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += units[i];
  return text;
}

}  // namespace

FileProblem::FileProblem(const char *reasonText, std::string pathText)
    : reason(reasonText), path(std::move(pathText)) {}

FileProblem::FileProblem(std::string reasonText, std::string pathText)
    : reason(std::move(reasonText)), path(std::move(pathText)) {}

void SetErrorDetail(int32_t code, const FileProblem &detail) {
  Details()[code] = detail;
}

bool HasErrorDetail(int32_t code) {
  return Details().count(code) != 0;
}

void ClearErrorDetails() {
  Details().clear();
}

const char *SimBaseText(int32_t code) {
  switch (code) {
    case SIM_OK: return "No error";
    case SIM_INVALID_CHANNEL: return "Invalid channel";
    case SIM_INVALID_IO_TYPE: return "Invalid IO type";
    case SIM_OUT_OF_RANGE: return "Value out of range";
    case SIM_MISSING_POINTER: return "Missing value pointer or array address";
    case SIM_NO_MODULE_ANSWER: return "Module did not answer on the configured clock pin";
    case SIM_NO_DEVICE: return "No device found";
    case SIM_INVALID_HANDLE: return "Invalid device handle";
    case SIM_STATE_UNREADABLE: return "Device state is unreadable";
    case SIM_STATE_NOT_SAVED: return "Device state could not be saved";
    case SIM_DEVICE_IN_USE: return "Device is in use by another program";
    case SIM_BAD_FAULT_LIST: return "Invalid fault list";
    default: return nullptr;
  }
}

std::string SimErrorText(int32_t code) {
  const char *base = SimBaseText(code);
  if (base == nullptr) {
    return "Unknown error code " + std::to_string(code);
  }
  const auto found = Details().find(code);
  if (found == Details().end() || found->second.reason.empty()) {
    return base;
  }
  const FileProblem &detail = found->second;
  std::string text = std::string(base) + ": " + detail.reason;
  if (detail.path.empty())
    return text;
  text += kPathLead;
  const size_t left = text.size() < kTextMax ? kTextMax - text.size() : 0;
  return text + ShownPath(detail.path, left > kPathMin ? left : kPathMin);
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

std::string ShownPath(const std::string &path, size_t max) {
  static const char kGap[] = "...";
  const size_t gap = sizeof kGap - 1;
  const std::vector<std::string> units = PathUnits(path);
  size_t total = 0;
  for (const std::string &unit : units) total += unit.size();
  if (total <= max)
    return Joined(units, 0, units.size());
  // The end names the file, so it gets the larger share; a unit is never split.
  const size_t room = max > gap ? max - gap : 0;
  size_t head = 0, used = 0;
  while (head < units.size() && used + units[head].size() <= room / 3) used += units[head++].size();
  size_t tail = units.size();
  while (tail > head && used + units[tail - 1].size() <= room) used += units[--tail].size();
  return Joined(units, 0, head) + kGap + Joined(units, tail, units.size());
}
