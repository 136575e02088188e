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
constexpr size_t kPathMin = 40;   // below this a path no longer tells where it is
constexpr char kPathLead[] = ": ";

std::map<int32_t, FileProblem> &Details() {
  static std::map<int32_t, FileProblem> details;
  return details;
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
  std::string text = std::string(base) + ": " + detail.reason;
  if (detail.path.empty())
    return text;
  text += kPathLead;
  const size_t left = text.size() < kTextMax ? kTextMax - text.size() : 0;
  return text + ShownPath(detail.path, left > kPathMin ? left : kPathMin);
}
