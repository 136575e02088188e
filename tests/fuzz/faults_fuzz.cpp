// Any text: the fault-list parser accepts or rejects it without a crash, rejects with a
// reason, and what it accepts writes back and reads again to the very same list. An accepted
// list's lookups stay within what it holds: a delay within its bound, and a replacing code one
// that the list gives.
#include <cstdlib>
#include <set>
#include <string>

#include "sim/faults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  FaultList faults;
  std::string problem;
  if (!ParseFaults(text, &faults, &problem)) {
    if (problem.empty())
      std::abort();
    return 0;
  }
  const std::string written = FormatFaults(faults);
  FaultList again;
  if (!ParseFaults(written, &again, &problem) || again != faults)
    std::abort();

  std::set<int32_t> codes;
  for (const auto &entry : faults.entries) {
    if (entry.second.delayMs > kMaxFaultDelayMs || entry.second.chance > kChanceScale)
      std::abort();
    if (entry.second.replaces)
      codes.insert(entry.second.code);
  }
  // The first requests of every kind, and of none, in turn.
  FaultCounts counts;
  for (size_t i = 0; i < 4 * (kRequestKinds + 1); ++i) {
    const size_t kind = i % (kRequestKinds + 1);
    const std::optional<Request> request =
        kind == kRequestKinds ? std::nullopt : std::optional<Request>(static_cast<Request>(kind));
    CountRequest(&counts, request);
    const FaultAction action = LookUpFault(faults, counts, request);
    if (action.delayMs > kMaxFaultDelayMs || (action.replaces && codes.count(action.code) == 0))
      std::abort();
  }
  return 0;
}
