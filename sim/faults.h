// Faults injected into the simulated driver's requests, from LJTDAC_SIM_FAULTS: the list's
// parser and its written form, the requests' counts, and the lookup of the fault that a request
// meets. Nothing here holds a lock: the driver calls it under the process's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The requests that faults can name.
enum class Request { kOpen, kClockPin, kDacA, kDacB, kCal, kSerial, kMemRead, kMemWrite };
constexpr size_t kRequestKinds = static_cast<size_t>(Request::kMemWrite) + 1;

// The request's name in a fault list, such as "dac-a".
const char *RequestName(Request request);

// The name that counts every request together, whatever its kind.
constexpr const char kAnyRequestName[] = "any";

// The request that a driver call of that IO type and channel makes; none for a call that the
// driver rejects.
std::optional<Request> RequestFor(int32_t ioType, int32_t channel);

// One form of entry of a fault list, as the help lists it: "NAME#K=CODE" and what it does.
struct FaultForm {
  const char *form;
  const char *meaning;
};

// Every form of entry, in the order the help lists them; ends with {nullptr, nullptr}.
extern const FaultForm kFaultForms[];

// The longest wait that a delay entry may ask for, in milliseconds.
constexpr uint32_t kMaxFaultDelayMs = 60000;

// A random entry's probability is held in billionths: P = chance / kChanceScale.
constexpr uint32_t kChanceScale = 1000000000;

// The seed of the random entries' draws when the list gives no "seed=N".
constexpr uint64_t kDefaultFaultSeed = 0;

// Which requests an entry applies to.
struct FaultKey {
  Request request;      // unused (kOpen) when any is set
  uint32_t nth;         // 0: every such request; K: only the K-th since the reset
  bool onward = false;  // "#K-": the K-th and every one after it
  bool any = false;     // "any": requests of every kind, counted together
  bool random = false;  // "=random:P:CODE"; nth is then 0

  bool operator==(const FaultKey &other) const {
    return !(*this < other) && !(other < *this);
  }
  bool operator!=(const FaultKey &other) const {
    return !(*this == other);
  }
  // By name (every kind's before any's), then random last, then K, "#K" before "#K-".
  bool operator<(const FaultKey &other) const {
    if (any != other.any)
      return other.any;
    if (!any && request != other.request)
      return request < other.request;
    if (random != other.random)
      return other.random;
    if (nth != other.nth)
      return nth < other.nth;
    return onward < other.onward;
  }
};

// What an entry does to a request that it applies to.
struct FaultEffect {
  bool replaces = true;  // false: the request is served as usual once the delay is over
  int32_t code = 0;      // what a replaced request returns
  uint32_t delayMs = 0;  // how long the request waits first
  uint32_t chance = 0;   // random entries: how often they apply, in billionths

  // The plain "=CODE" effect: replaced at once by code.
  static FaultEffect Code(int32_t code) {
    return FaultEffect{true, code, 0, 0};
  }
  bool operator==(const FaultEffect &other) const {
    return replaces == other.replaces && code == other.code && delayMs == other.delayMs &&
           chance == other.chance;
  }
  bool operator!=(const FaultEffect &other) const {
    return !(*this == other);
  }
};

struct FaultList {
  // Not "= default": with it, GCC 12 warns falsely that the copy of a Sim{} reads an unset map.
  FaultList() {}
  std::map<FaultKey, FaultEffect> entries;
  bool seeded = false;  // "seed=N" given (else the seed is kDefaultFaultSeed)
  uint64_t seed = kDefaultFaultSeed;

  bool empty() const {
    return entries.empty() && !seeded;
  }
  bool operator==(const FaultList &other) const {
    return entries == other.entries && seeded == other.seeded && seed == other.seed;
  }
  bool operator!=(const FaultList &other) const {
    return !(*this == other);
  }
};

// Reads a list of entries separated by commas, in every form of kFaultForms.
// text: the list; blank or empty is no faults.
// faults: set to the list read; left alone on failure.
// problem: on failure, which entry is wrong and why ("entry 2 \"cal=x\": CODE must be ...").
// Returns true when the whole list is read.
bool ParseFaults(std::string_view text, FaultList *faults, std::string *problem);

// The list in the form ParseFaults reads back as the same list: its seed first, then its
// entries in FaultKey's order. A list of "NAME=CODE" and "NAME#K=CODE" entries alone is written
// as it always was.
std::string FormatFaults(const FaultList &faults);

// How many requests the device has had since the reset: of each kind, and of every kind.
struct FaultCounts {
  std::array<uint64_t, kRequestKinds> kinds{};
  uint64_t any = 0;
};

// Counts one more request: of its kind, when it has one, and of every kind in any case (an
// OpenLabJack, ePut or eGet call whose IO type or channel the driver rejects has no kind).
void CountRequest(FaultCounts *counts, std::optional<Request> request);

// What the fault that wins does to a request.
struct FaultAction {
  bool replaces = false;  // the request is not carried out and returns code
  int32_t code = 0;
  uint32_t delayMs = 0;  // how long the request waits before it is served or replaced
};

// The fault that the request just counted meets, if any (then a default FaultAction: served at
// once). One entry wins, the first that applies in this order: NAME#K, NAME#K- with the largest
// K, NAME, NAME=random, then the same four for any. A random entry applies when its draw falls
// below its chance; the draw is a function of the seed, the name and the request's count alone,
// so the same list gives the same faults whatever else it holds or the program does between.
FaultAction LookUpFault(const FaultList &faults, const FaultCounts &counts,
                        std::optional<Request> request);

// The code that the nth request of its kind (counted from 1) returns by the list's entries of
// that name alone (NAME#K, NAME#K-, NAME; not random, not any), if one replaces it.
bool FindFault(const FaultList &faults, Request request, uint64_t nth, int32_t *code);

// The draw of a random entry for the nth request of a name (index: the Request's, or
// kRequestKinds for any): splitmix64's mix, keyed by seed and index, of the count.
uint64_t FaultDraw(uint64_t seed, size_t index, uint64_t nth);

// splitmix64's output for a state: the generator's one step.
uint64_t SplitMix64(uint64_t state);
