// ljtdac-sim replay: runs a trace's calls, with their recorded arguments, against the simulated
// module made from that trace, and says for each whether the simulator answers as the real
// driver did.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "ljtdac/labjackud.h"
#include "output.h"
#include "recording.h"
#include "sim/sim_control.h"

namespace {

// What the simulator answered to one call.
struct Answer {
  int32_t code = 0;
  int32_t handle = 0;
  double value = 0.0;
  alignas(double) char array[kMemArrayBytes] = {};
  std::string text;
};

// Exact comparison, with no tolerance. NaN equals nothing under ==, not even itself, so two NaNs
// need their own case to count as the same answer; 0.0 and -0.0 match.
bool SameDouble(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// "3, 8-15": the offsets at which two byte strings differ.
std::string DifferentBytes(const std::string &recorded, const char *simulated) {
  // The length comes from recorded alone, so simulated must hold at least that many bytes. Each
  // run of neighbouring differences becomes one range: with differences at 3 and at 8 to 15, i
  // stops at 3 and end stays there, giving "3"; then i stops at 8 and end runs to 15, giving
  // "8-15".
  std::string ranges;
  size_t i = 0;
  while (i < recorded.size()) {
    if (recorded[i] == simulated[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end + 1 < recorded.size() && recorded[end + 1] != simulated[end + 1]) ++end;
    if (!ranges.empty())
      ranges += ", ";
    ranges += std::to_string(i) + (end > i ? "-" + std::to_string(end) : "");
    i = end + 1;
  }
  return ranges;
}

std::string Describe(const TraceCall &call) {
  std::string name = "call " + std::to_string(call.number) + " ";
  switch (call.function) {
    case TraceFunction::kOpen: return name + "OpenLabJack";
    case TraceFunction::kPut: return name + "ePut " + TraceChannelName(call.channel);
    case TraceFunction::kGet: return name + "eGet " + TraceChannelName(call.channel);
    case TraceFunction::kErrorText: return name + "ErrorToString " + std::to_string(call.textCode);
  }
  return name;
}

// Holds the handle translation from one call to the next, so one Replayer must run the whole trace
// in its recorded order: an open has to come before the calls that use its handle.
class Replayer {
 public:
  // Runs one call and returns what differs from the recording, or "" when nothing does;
  // an expected difference goes to *expected.
  std::string Run(const TraceCall &call, std::string *expected) {
    Answer got;
    std::string differs;
    switch (call.function) {
      case TraceFunction::kOpen: {
        // Null pointers are passed where the recording had them, so the simulator gets the same
        // arguments, missing ones included.
        got.code = OpenLabJack(call.deviceType, call.connectionType,
                               call.hasAddress ? call.address.c_str() : nullptr, call.firstFound,
                               call.hasHandleOut ? &got.handle : nullptr);
        Code(call, got, &differs);
        // A handle is paired only when both opens succeeded. If the recording opened handle 5 and
        // the simulator gives 1, handles_[5] becomes 1, and a later call recorded with 5 is run
        // with 1. The differing number is reported as expected, not as a failure.
        if (call.hasHandleOut && got.code == 0 && call.code == 0) {
          handles_[call.handleOut] = got.handle;
          if (got.handle != call.handleOut) {
            *expected = "handle " + std::to_string(got.handle) + " stands for the recorded " +
                        std::to_string(call.handleOut);
          }
        }
        return differs;
      }
      case TraceFunction::kPut:
      case TraceFunction::kGet: {
        // A handle that no successful open paired goes to the simulator unchanged, so a call
        // recorded with a bad handle is still replayed.
        const auto mapped = handles_.find(call.handle);
        const int32_t handle = mapped == handles_.end() ? call.handle : mapped->second;
        intptr_t extra = 0;
        if (call.extra == TraceExtra::kArray) {
          // The array starts with the bytes recorded before the call, as the call may read them;
          // before must fit in kMemArrayBytes.
          std::memcpy(got.array, call.before.data(), call.before.size());
          extra = reinterpret_cast<intptr_t>(got.array);
        }
        // eGet takes its input and gives its result through the same pointer, so the value must be
        // set before the call.
        got.value = call.valueIn;
        got.code = call.function == TraceFunction::kPut
                       ? ePut(handle, call.ioType, call.channel, call.valueIn, extra)
                       : eGet(handle, call.ioType, call.channel,
                              call.hasValue ? &got.value : nullptr, extra);
        Code(call, got, &differs);
        if (call.function == TraceFunction::kGet && call.hasValue &&
            !SameDouble(got.value, call.valueOut)) {
          Add(&differs,
              "value " + std::to_string(got.value) + ", recorded " + std::to_string(call.valueOut));
        }
        if (call.extra == TraceExtra::kArray) {
          const std::string bytes = DifferentBytes(call.after, got.array);
          if (!bytes.empty())
            Add(&differs, "array bytes " + bytes + " differ from the recorded ones");
        }
        return differs;
      }
      case TraceFunction::kErrorText: {
        // The extra zero byte keeps the text terminated even when all ERROR_TEXT_SIZE bytes are
        // filled.
        char text[ERROR_TEXT_SIZE + 1] = {};
        ErrorToString(call.textCode, call.hasTextBuffer ? text : nullptr);
        const std::string said(text, strnlen(text, ERROR_TEXT_SIZE));
        if (call.hasText && said != call.text)
          Add(&differs, "text " + EscapeText(said) + ", recorded " + EscapeText(call.text));
        return differs;
      }
    }
    // Reached only by a function value outside the cases above; the text is not empty, so the call
    // counts as differing.
    return "unknown function";
  }

 private:
  // Joins several differences of one call into one line, as in "code 2, recorded 0; array bytes 3
  // differ from the recorded ones".
  static void Add(std::string *differs, const std::string &what) {
    *differs += (differs->empty() ? "" : "; ") + what;
  }

  static void Code(const TraceCall &call, const Answer &got, std::string *differs) {
    if (got.code != call.code) {
      Add(differs, "code " + std::to_string(got.code) + ", recorded " + std::to_string(call.code));
    }
  }

  std::map<int32_t, int32_t> handles_;  // the recorded handle, and the simulator's for it
};

}  // namespace

size_t ReplayCalls(const std::vector<TraceCall> &calls, const Recording &recording, std::FILE *out,
                   const std::string &endsEarly) {
  SimSettings settings;
  settings.faults = FormatFaults(recording.faults);
  // The simulator must hold the recorded module and faults before the first call runs, or the
  // answers would come from another state.
  SimReset(settings, recording.module);

  Replayer replayer;
  size_t differing = 0;
  std::string firstDiffering;
  for (const TraceCall &call : calls) {
    // Fresh for each call, so a note about one handle cannot carry over to the next call. A real
    // difference takes precedence over it below.
    std::string expected;
    const std::string differs = replayer.Run(call, &expected);
    const std::string name = Describe(call);
    if (!differs.empty()) {
      ++differing;
      if (firstDiffering.empty())
        firstDiffering = "call " + std::to_string(call.number);
      std::fprintf(out, "%s: DIFFERS: %s\n", name.c_str(), differs.c_str());
    } else if (!expected.empty()) {
      std::fprintf(out, "%s: matches (expected difference: %s)\n", name.c_str(), expected.c_str());
    } else {
      std::fprintf(out, "%s: matches\n", name.c_str());
    }
  }
  // Of a trace that ends early, the verdict is on the calls it holds, and says so.
  const std::string cut = endsEarly.empty() ? ""
                                            : "; the trace ends early (" + endsEarly +
                                                  "): the run's calls after call " +
                                                  std::to_string(calls.size()) + " are not in it";
  if (differing == 0) {
    std::fprintf(out, "replay: all %zu calls match%s\n", calls.size(), cut.c_str());
  } else {
    std::fprintf(out, "replay: %zu of %zu calls differ, the first is %s%s\n", differing,
                 calls.size(), firstDiffering.c_str(), cut.c_str());
  }
  return differing;
}

int ReplayCommand(const char *tracePath) {
  std::vector<TraceCall> calls;
  Recording recording;
  std::string endsEarly;
  if (!LoadRecording(tracePath, &calls, &recording, &endsEarly))
    return 1;
  const size_t differing = ReplayCalls(calls, recording, stdout, endsEarly);
  // OutputWritten comes first so that stdout is flushed and checked even when calls differ. The
  // status is 0 only when no call differs and the report was written.
  return OutputWritten() && differing == 0 ? 0 : 1;
}
