#include "sim_errors.h"

#include <map>

static std::map<int32_t, std::string> &Details() {
  static std::map<int32_t, std::string> details;
  return details;
}

void SetErrorDetail(int32_t code, const std::string &detail) {
  Details()[code] = detail;
}

void ClearErrorDetails() {
  Details().clear();
}

static const char *BaseText(int32_t code) {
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
  const char *base = BaseText(code);
  if (base == nullptr) {
    return "Unknown error code " + std::to_string(code);
  }
  const auto found = Details().find(code);
  if (found == Details().end() || found->second.empty()) {
    return base;
  }
  return std::string(base) + ": " + found->second;
}
