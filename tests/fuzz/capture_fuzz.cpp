// Any text, its lines signed again, as a trace for capture and replay: neither crashes, and a
// refusal has a reason. What capture accepts it writes as a state file and a fault list that
// read back as the same module and faults; replay runs every call against the simulator made
// from them, which never hands a program a text with a control character.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ljtdac-sim/recording.h"
#include "ljtdac/labjackud.h"
#include "signed_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text =
      SignedTrace(std::string_view(reinterpret_cast<const char *>(data), size));
  std::vector<TraceCall> calls;
  std::string problem;
  if (!ParseTrace(text, &calls, &problem))
    return 0;  // the trace fuzz target checks the parser
  Recording recording;
  if (!CheckTraceTexts(calls, &problem) || !RecordingFrom(calls, &recording, &problem)) {
    if (problem.empty())
      std::abort();
    return 0;
  }
  Module module{};
  if (!ParseState(FormatState(recording.module), &module, &problem) ||
      !(module == recording.module))
    std::abort();
  FaultList faults;
  if (!ParseFaults(FormatFaults(recording.faults), &faults, &problem) || faults != recording.faults)
    std::abort();
  static std::FILE *const sink = std::fopen("/dev/null", "w");
  ReplayCalls(calls, recording, sink);
  for (const auto &entry : recording.module.texts) {
    char said[ERROR_TEXT_SIZE + 1] = {};
    ErrorToString(entry.first, said);
    if (FindControl(said) != std::string::npos)
      std::abort();
  }
  return 0;
}
