// Faults injected into the simulated driver's requests, from LJTDAC_SIM_FAULTS.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The requests that faults can name.
enum class Request { kOpen, kClockPin, kDacA, kDacB, kCal, kSerial, kMemRead, kMemWrite };
constexpr size_t kRequestKinds = static_cast<size_t>(Request::kMemWrite) + 1;

const char *RequestName(Request request);

// The request that a driver call of that IO type and channel makes; none for a call that the
// driver rejects.
std::optional<Request> RequestFor(int32_t ioType, int32_t channel);

struct FaultKey {
  Request request;
  uint32_t nth;  // 0: every such request; K: only the K-th of the process

  bool operator==(const FaultKey &other) const {
    return request == other.request && nth == other.nth;
  }
  bool operator!=(const FaultKey &other) const {
    return !(*this == other);
  }
  bool operator<(const FaultKey &other) const {
    return request != other.request ? request < other.request : nth < other.nth;
  }
};

using FaultList = std::map<FaultKey, int32_t>;

// Parses "NAME=CODE" and "NAME#K=CODE" entries, separated by commas. On failure returns false
// and says which entry is wrong and why.
bool ParseFaults(std::string_view text, FaultList *faults, std::string *problem);

// The list in the form ParseFaults reads.
std::string FormatFaults(const FaultList &faults);

// The code injected into the nth request of its kind (counted from 1), if any: a fault for
// that very request wins over one for every request.
bool FindFault(const FaultList &faults, Request request, uint32_t nth, int32_t *code);
