// Any text: the fault-list parser accepts or rejects it without a crash, rejects with a
// reason, and what it accepts writes back and reads again to the very same list.
#include <cstdlib>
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
  return 0;
}
