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

// The request's name in a fault list.
// @param request  any request kind
// @return its name, such as "dac-a"; "?" for a value outside the enum
// @threads  safe from any thread: reads a constant table.
const char *RequestName(Request request);

// The name that counts every request together, whatever its kind.
constexpr const char kAnyRequestName[] = "any";

// The request that a driver call makes.
// @param ioType   the call's IO type
// @param channel  the call's channel
// @return the request; std::nullopt for a call that the driver rejects
// @threads  safe from any thread: reads its arguments alone.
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
// @param text     the list; blank or empty is no faults
// @param faults   set to the list read; left alone on failure
// @param problem  on failure, which entry is wrong and why ("entry 2 \"cal=x\": CODE must be
//                 ..."); left alone on success
// @return true when the whole list is read; false when an entry is wrong
// @threads  safe from any thread: touches only its arguments.
bool ParseFaults(std::string_view text, FaultList *faults, std::string *problem);

// Writes a list in the form that ParseFaults reads back as the same list.
// @param faults  the list
// @return its seed first ("seed=N", when given), then its entries in FaultKey's order,
//         separated by commas; "" for no faults. A list of "NAME=CODE" and "NAME#K=CODE"
//         entries alone is written as it always was.
// @threads  safe from any thread: reads only faults.
std::string FormatFaults(const FaultList &faults);

// How many requests the device has had since the reset: of each kind, and of every kind.
struct FaultCounts {
  std::array<uint64_t, kRequestKinds> kinds{};
  uint64_t any = 0;
};

// Counts one more request, before its fault is looked up (LookUpFault).
// @param counts   the device's counts, since the reset
// @param request  its kind, counted both as that kind and as any; std::nullopt (an
//                 OpenLabJack, ePut or eGet call whose IO type or channel the driver rejects)
//                 counts as any alone
// @threads  changes *counts unguarded: one thread at a time for the same counts (the driver
//           calls it under the process's lock).
void CountRequest(FaultCounts *counts, std::optional<Request> request);

// What the fault that wins does to a request.
struct FaultAction {
  bool replaces = false;  // the request is not carried out and returns code
  int32_t code = 0;
  uint32_t delayMs = 0;  // how long the request waits before it is served or replaced
};

// Looks up the fault that the request just counted (CountRequest) meets.
// One entry wins, the first that applies in this order: NAME#K, NAME#K- with the largest K,
// NAME, NAME=random, then the same four for any. A random entry applies when its draw falls
// below its chance; the draw is a function of the seed, the name and the request's count alone,
// so the same list gives the same faults whatever else it holds or the program does between.
// @param faults   the list in force
// @param counts   the counts with this request in them
// @param request  its kind; std::nullopt meets only the entries for any
// @return what the winning entry does; a default FaultAction (served at once) when none applies
// @threads  safe from any thread: reads only its arguments.
FaultAction LookUpFault(const FaultList &faults, const FaultCounts &counts,
                        std::optional<Request> request);

// Finds the code that a request returns by the list's entries of its name alone (NAME#K,
// NAME#K-, NAME; not random, not any).
// @param faults   the list
// @param request  the request's kind
// @param nth      its count among requests of its kind, from 1
// @param code     set to the code when an entry replaces the request; else left alone
// @return true when an entry of that name replaces the request (a delay alone does not)
// @threads  safe from any thread: reads only its arguments.
bool FindFault(const FaultList &faults, Request request, uint64_t nth, int32_t *code);

// The draw of a random entry: splitmix64's mix, keyed by seed and index, of the count.
// @param seed   the list's seed
// @param index  the name: the Request's value, or kRequestKinds for any
// @param nth    the request's count for that name, from 1
// @return the draw; the entry applies when draw % kChanceScale is below its chance
// @threads  safe from any thread: a pure function.
uint64_t FaultDraw(uint64_t seed, size_t index, uint64_t nth);

// The generator's one step.
// @param state  splitmix64's state
// @return splitmix64's output for that state
// @threads  safe from any thread: a pure function.
uint64_t SplitMix64(uint64_t state);
