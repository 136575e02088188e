#include "sim_errors.h"

#include <map>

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

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

}  // namespace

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
  return text + ShortenMiddle(detail.path, left > kPathMin ? left : kPathMin);
}

std::string Quoted(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  const size_t shown = text.size() > kQuoteMax ? kQuoteMax : text.size();
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '"' || c == '\\') {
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
  quoted += '"';
  if (shown < text.size())
    quoted += "...";
  return quoted;
}

std::string ShortenMiddle(const std::string &path, size_t max) {
  static const char kGap[] = "...";
  const size_t gap = sizeof kGap - 1;
  if (path.size() <= max || max <= gap)
    return path.size() <= max ? path : path.substr(0, max);
  // The end names the file, so it gets the larger share.
  size_t head = (max - gap) / 3;
  size_t tail = path.size() - (max - gap - head);
  while (head > 0 && Continues(path[head])) --head;
  while (tail < path.size() && Continues(path[tail])) ++tail;
  return path.substr(0, head) + kGap + path.substr(tail);
}
