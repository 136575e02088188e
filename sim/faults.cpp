#include "faults.h"

#include <charconv>

#include "ljtdac/labjackud.h"
#include "sim_errors.h"

namespace {

constexpr Request kRequests[] = {Request::kOpen,    Request::kClockPin, Request::kDacA,
                                 Request::kDacB,    Request::kCal,      Request::kSerial,
                                 Request::kMemRead, Request::kMemWrite};
static_assert(sizeof kRequests / sizeof kRequests[0] == kRequestKinds, "a request without a name");

std::string_view Trim(std::string_view text) {
  const char *const space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

template <typename T>
bool ParseDecimal(std::string_view text, T *out) {
  if (text.empty() || text[0] == '+')
    return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string KnownNames() {
  std::string names;
  for (Request request : kRequests) {
    if (!names.empty())
      names += ", ";
    names += RequestName(request);
  }
  return names;
}

// Parses one trimmed entry; returns what is wrong with it, or "" when it is fine.
std::string ParseEntry(std::string_view entry, FaultKey *key, int32_t *code) {
  if (entry.empty())
    return "empty entry";
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos)
    return "missing \"=CODE\"";
  std::string_view name = Trim(entry.substr(0, equals));
  key->nth = 0;
  const size_t hash = name.find('#');
  if (hash != std::string_view::npos) {
    int64_t nth = 0;
    if (!ParseDecimal(Trim(name.substr(hash + 1)), &nth) || nth < 1 || nth > UINT32_MAX) {
      return "K in NAME#K must be a whole number from 1 to 4294967295";
    }
    key->nth = static_cast<uint32_t>(nth);
    name = Trim(name.substr(0, hash));
  }
  bool known = false;
  for (Request request : kRequests) {
    if (name == RequestName(request)) {
      key->request = request;
      known = true;
    }
  }
  if (!known)
    return "unknown request name " + Quoted(name) + " (the names are " + KnownNames() + ")";
  if (!ParseDecimal(Trim(entry.substr(equals + 1)), code)) {
    return "CODE must be a 32-bit signed decimal number";
  }
  return "";
}

}  // namespace

const char *RequestName(Request request) {
  switch (request) {
    case Request::kOpen: return "open";
    case Request::kClockPin: return "clock-pin";
    case Request::kDacA: return "dac-a";
    case Request::kDacB: return "dac-b";
    case Request::kCal: return "cal";
    case Request::kSerial: return "serial";
    case Request::kMemRead: return "mem-read";
    case Request::kMemWrite: return "mem-write";
  }
  return "?";
}

bool ParseFaults(std::string_view text, FaultList *faults, std::string *problem) {
  FaultList parsed;
  if (!Trim(text).empty()) {
    size_t pos = 0;
    for (int number = 1;; ++number) {
      const size_t comma = std::min(text.find(',', pos), text.size());
      const std::string_view entry = Trim(text.substr(pos, comma - pos));
      FaultKey key{};
      int32_t code = 0;
      std::string wrong = ParseEntry(entry, &key, &code);
      if (wrong.empty() && !parsed.emplace(key, code).second)
        wrong = "the same request twice";
      if (!wrong.empty()) {
        *problem = "entry " + std::to_string(number) + " " + Quoted(entry) + ": " + wrong;
        return false;
      }
      if (comma == text.size())
        break;
      pos = comma + 1;
    }
  }
  *faults = std::move(parsed);
  return true;
}

std::string FormatFaults(const FaultList &faults) {
  std::string text;
  for (const auto &[key, code] : faults) {
    if (!text.empty())
      text += ",";
    text += RequestName(key.request);
    if (key.nth != 0)
      text += "#" + std::to_string(key.nth);
    text += "=" + std::to_string(code);
  }
  return text;
}

bool FindFault(const FaultList &faults, Request request, uint32_t nth, int32_t *code) {
  auto found = faults.find(FaultKey{request, nth});
  if (found == faults.end())
    found = faults.find(FaultKey{request, 0});
  if (found == faults.end())
    return false;
  *code = found->second;
  return true;
}

std::optional<Request> RequestFor(int32_t ioType, int32_t channel) {
  if (ioType == IO_CONFIG_WRITE && channel == CH_TDAC_CLOCK_PIN)
    return Request::kClockPin;
  if (ioType != IO_TDAC)
    return std::nullopt;
  switch (channel) {
    case CH_TDAC_SET_DACA: return Request::kDacA;
    case CH_TDAC_SET_DACB: return Request::kDacB;
    case CH_TDAC_READ_CAL: return Request::kCal;
    case CH_TDAC_SERIAL_NUMBER: return Request::kSerial;
    case CH_TDAC_READ_USER_MEM: return Request::kMemRead;
    case CH_TDAC_WRITE_USER_MEM: return Request::kMemWrite;
    default: return std::nullopt;
  }
}
