// Any text, its lines signed again: the trace parser accepts or rejects it without a crash,
// rejects with a reason, and the calls it accepts, written again, read back as the very same
// lines.
#include <cstdlib>
#include <string>
#include <vector>

#include "signed_trace.h"
#include "trace/trace.h"

static std::string Written(const std::vector<TraceCall> &calls) {
  std::string text = TraceHeader("fuzz", 64);
  for (const TraceCall &call : calls) text += FormatTraceCall(call);
  return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text =
      SignedTrace(std::string_view(reinterpret_cast<const char *>(data), size));
  std::vector<TraceCall> calls;
  std::string problem;
  if (!ParseTrace(text, &calls, &problem)) {
    if (problem.empty())
      std::abort();
    return 0;
  }
  const std::string written = Written(calls);
  std::vector<TraceCall> again;
  if (!ParseTrace(written, &again, &problem) || again.size() != calls.size())
    std::abort();
  if (Written(again) != written)
    std::abort();
  return 0;
}
