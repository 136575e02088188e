#include "sim_errors.h"

#include <algorithm>
#include <map>

const int32_t kSimErrorCodes[18] = {SIM_OK,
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
                                    SIM_BAD_FAULT_LIST,
                                    SIM_NOT_OPEN,
                                    SIM_NOT_IN_JOURNAL,
                                    SIM_STRUCT_TOO_SMALL,
                                    SIM_FORKED,
                                    SIM_BAD_SETTING,
                                    SIM_TRACE_NOT_WRITTEN};

namespace {

constexpr size_t kPathMin = 40;  // below this a path no longer tells where it is
constexpr char kLead[] = ": ";   // before the reason, and before the path
constexpr size_t kLeadSize = sizeof kLead - 1;

// Built on first use, so it is ready even for a call made during static initialization.
std::map<int32_t, FileProblem> &Details() {
  static std::map<int32_t, FileProblem> details;
  return details;
}

// What a path needs to name its file: "..." and the last part, its separator included,
// though never more than kPathMin.
size_t PathFloor(const std::string &path) {
  const size_t separator = path.find_last_of("/\\");
  const std::string name = separator == std::string::npos ? path : path.substr(separator);
  return std::min(kPathMin, 3 + ShownPath(name).size());
}

// The one rule for what gives when "BASE: REASON: PATH" cannot stand whole in the
// ERROR_TEXT_SIZE - 1 bytes that ErrorToString's buffer holds before its terminator.
// The base stands whole; then, each part giving only when the one before can give no more:
// the path loses its middle down to kPathMin bytes (its start tells where, its end which
// file); it keeps only its end, down to the file's name; the reason loses its middle, its
// start kept the larger (it says what failed). No cut splits a character or an escape.
std::string Fitted(const char *base, const std::string &reason, const std::string &path) {
  const std::string lead = std::string(base) + kLead;
  if (path.empty())
    return lead + Shortened(reason, ERROR_TEXT_SIZE - 1 - lead.size(), Keep::kStart);
  const size_t fixed = lead.size() + reason.size() + kLeadSize;
  const size_t left = fixed < ERROR_TEXT_SIZE - 1 ? ERROR_TEXT_SIZE - 1 - fixed : 0;
  const std::string shownPath =
      left >= kPathMin ? ShownPath(path, left)
                       : ShownPath(path, std::max(left, PathFloor(path)), Keep::kOnlyEnd);
  const size_t reasonRoom = ERROR_TEXT_SIZE - 1 - lead.size() - kLeadSize - shownPath.size();
  return lead + Shortened(reason, reasonRoom, Keep::kStart) + kLead + shownPath;
}

}  // namespace

void SetErrorDetail(int32_t code, const FileProblem &detail) {
  // A later problem with the same code replaces the earlier one.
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
    case SIM_NOT_OPEN: return "No device is open";
    case SIM_NOT_IN_JOURNAL: return "Request is not in the journal";
    case SIM_STRUCT_TOO_SMALL: return "Struct size is smaller than its first version's";
    case SIM_FORKED:
      return "Device is the parent process's: this process was forked after the open; reset "
             "the simulator, then open a device of its own";
    case SIM_BAD_SETTING: return "Invalid simulator setting";
    case SIM_TRACE_NOT_WRITTEN: return "Simulator trace could not be written";
    default: return nullptr;
  }
}

std::string SimErrorText(int32_t code) {
  const auto found = Details().find(code);
  return SimErrorText(code, found == Details().end() ? FileProblem{} : found->second);
}

std::string SimErrorText(int32_t code, const FileProblem &detail) {
  const char *base = SimBaseText(code);
  if (base == nullptr) {
    return "Unknown error code " + std::to_string(code);
  }
  if (detail.reason.empty()) {
    return base;
  }
  return Fitted(base, detail.reason, detail.path);
}
