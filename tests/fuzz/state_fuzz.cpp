// Any text: the state-file parser accepts or rejects it without a crash, rejects with a
// reason, and what it accepts writes back and reads again to the very same state.
#include <cstdlib>
#include <string>

#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  Module module{};
  std::string problem;
  if (!ParseState(text, &module, &problem)) {
    if (problem.empty())
      std::abort();
    return 0;
  }
  const std::string written = FormatState(module);
  Module again{};
  if (!ParseState(written, &again, &problem) || !(again == module))
    std::abort();
  if (FormatState(again) != written)
    std::abort();
  return 0;
}
