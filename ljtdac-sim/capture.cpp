// ljtdac-sim capture: the module a trace saw, as a state file, and its failures as faults.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "ljtdac/labjackud.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "output.h"
#include "recording.h"

namespace {

constexpr size_t kMaxTraceBytes = 64 * 1024 * 1024;

// The request that the simulator counts for a call, as its fault list names it.
std::optional<Request> RequestOf(const TraceCall &call) {
  if (call.function == TraceFunction::kOpen)
    return Request::kOpen;
  if (call.function == TraceFunction::kErrorText)
    return std::nullopt;
  return RequestFor(call.ioType, call.channel);
}

std::string CallName(const TraceCall &call) {
  return "call " + std::to_string(call.number);
}

}  // namespace

bool ReadTrace(const std::string &path, std::vector<TraceCall> *calls, std::string *problem,
               std::string *endsEarly) {
  std::string text;
  FileProblem fileProblem;
  // A trace is only ever read, so a link to it is followed.
  switch (ReadWhole(path, kMaxTraceBytes, &text, &fileProblem, Links::kFollow)) {
    case ModuleResult::kOk: break;
    case ModuleResult::kMissing: *problem = "no such file: " + ShownPath(path); return false;
    default: *problem = fileProblem.reason + ": " + ShownPath(fileProblem.path); return false;
  }
  if (!ParseTrace(text, calls, problem, endsEarly)) {
    *problem = ShownPath(path) + ": " + *problem;
    return false;
  }
  if (!CheckTraceTexts(*calls, problem)) {
    *problem = ShownPath(path) + ": " + *problem;
    return false;
  }
  return true;
}

bool CheckTraceTexts(const std::vector<TraceCall> &calls, std::string *problem) {
  for (const TraceCall &call : calls) {
    if (!call.hasText)
      continue;
    const std::string wrong = TextProblem(call.text);
    if (wrong.empty())
      continue;
    // Line 1 is the header, and call N stands on the line after call N - 1.
    *problem = "line " + std::to_string(call.number + 1) + ": " + CallName(call) + " " +
               TraceFunctionName(call.function) + ": the text " + wrong;
    return false;
  }
  return true;
}

bool RecordingFrom(const std::vector<TraceCall> &calls, Recording *recording,
                   std::string *problem) {
  Recording made;
  made.module = FactoryModule();
  std::array<uint32_t, 8> counts{};
  const TraceCall *serial = nullptr;
  const TraceCall *cal = nullptr;
  const TraceCall *mem = nullptr;
  const TraceCall *dac[2] = {nullptr, nullptr};
  std::map<int32_t, std::string> failingTexts;
  for (const TraceCall &call : calls) {
    if (call.function == TraceFunction::kErrorText) {
      if (call.textCode != 0 && call.hasText)
        made.module.texts.emplace(call.textCode, call.text);
      continue;
    }
    // A version 1 trace's own text for a failing call came from a call of the recorder's; the
    // program's ErrorToString, which follows, is what the program saw, and comes first.
    if (call.code != 0 && call.hasText)
      failingTexts.emplace(call.code, call.text);
    const std::optional<Request> request = RequestOf(call);
    if (!request)
      continue;
    const uint32_t nth = ++counts[static_cast<size_t>(*request)];
    if (call.code != 0) {
      made.faults.entries[FaultKey{*request, nth}] = FaultEffect::Code(call.code);
      continue;
    }
    const bool array = call.extra == TraceExtra::kArray;
    switch (*request) {
      case Request::kSerial:
        if (!serial && call.function == TraceFunction::kGet && call.hasValue)
          serial = &call;
        break;
      case Request::kCal:
        if (!cal && array)
          cal = &call;
        break;
      case Request::kMemRead:
        if (!mem && array)
          mem = &call;
        break;
      case Request::kDacA:
      case Request::kDacB:
        if (call.function == TraceFunction::kPut)
          dac[*request == Request::kDacA ? 0 : 1] = &call;
        break;
      case Request::kClockPin:
        if (call.function == TraceFunction::kPut) {
          if (!IsClockPin(call.valueIn)) {
            *problem = CallName(call) + ": clock pin " + std::to_string(call.valueIn) +
                       " is not a pin from 0 to " + std::to_string(kMaxClockPin);
            return false;
          }
          made.module.modulePin = static_cast<int32_t>(call.valueIn);
        }
        break;
      case Request::kOpen:
      case Request::kMemWrite: break;
    }
  }
  Module &module = made.module;
  module.texts.insert(failingTexts.begin(), failingTexts.end());
  if (serial) {
    const double value = serial->valueOut;
    // A module's serial is unsigned: -0 would come back as 0, and a replay of the module would
    // then print another serial than the recorded run did.
    if (value == 0 && std::signbit(value)) {
      *problem = CallName(*serial) +
                 ": serial number -0 is a negative zero, not a whole number from 0 to 4294967295";
      return false;
    }
    if (!(value >= 0 && value <= 4294967295.0) || std::floor(value) != value) {
      *problem = CallName(*serial) + ": serial number " + std::to_string(value) +
                 " is not a whole number from 0 to 4294967295";
      return false;
    }
    module.serial = static_cast<uint32_t>(value);
  } else {
    made.notes.push_back("the serial number was never read: the factory one stands in");
  }
  if (cal) {
    std::memcpy(module.cal.data(), cal->after.data(), sizeof module.cal);
    for (double constant : module.cal) {
      if (!std::isfinite(constant)) {
        *problem = CallName(*cal) + ": a calibration constant is not a finite number";
        return false;
      }
    }
  } else {
    made.notes.push_back("the calibration was never read: the factory one stands in");
  }
  if (mem) {
    std::memcpy(module.userMem.data(), mem->after.data(), kUserMemBytes);
  } else {
    made.notes.push_back("the user memory was never read: the factory one stands in");
  }
  for (int output = 0; output < 2; ++output) {
    if (!dac[output]) {
      made.notes.push_back(std::string(output == 0 ? "DACA" : "DACB") +
                           " was never set: the factory code stands in");
    } else if (!DacCode(dac[output]->valueIn, module.cal[2 * output], module.cal[2 * output + 1],
                        output == 0 ? &module.dacA : &module.dacB)) {
      *problem = CallName(*dac[output]) + ": the recorded volts give a DAC code outside 0-65535";
      return false;
    }
  }
  *recording = std::move(made);
  return true;
}

bool LoadRecording(const char *path, std::vector<TraceCall> *calls, Recording *recording,
                   std::string *endsEarly) {
  std::string problem;
  if (!ReadTrace(path, calls, &problem, endsEarly) || !RecordingFrom(*calls, recording, &problem)) {
    std::fprintf(stderr, "ljtdac-sim: %s\n", problem.c_str());
    return false;
  }
  // A run cut off by a crash or a power loss: what it recorded is still the module's.
  if (!endsEarly->empty())
    std::fprintf(stderr, "ljtdac-sim: %s: %s: the trace ends early; its %zu whole calls are used\n",
                 ShownPath(path).c_str(), endsEarly->c_str(), calls->size());
  return true;
}

static void RefuseInUse(const char *statePath) {
  std::fprintf(stderr,
               "ljtdac-sim: the state file is not written: the module is in use by another "
               "program: %s\n",
               ShownPath(statePath).c_str());
}

// Refuses a STATE that exists, or a module that the simulator would not read, before
// anything is printed or written. A STATE that may be written is left locked in *hold, from
// this look to the create.
static bool MayCapture(const char *statePath, const Module &module, CreateHold *hold) {
  if (statePath != nullptr) {
    FileProblem fileProblem;
    switch (LookBeforeCreate(statePath, hold, &fileProblem)) {
      case ModuleResult::kOk: break;
      case ModuleResult::kInUse: RefuseInUse(statePath); return false;
      case ModuleResult::kExists:
        std::fprintf(stderr,
                     "ljtdac-sim: the state file is not written: capture never replaces what "
                     "already exists: %s\n",
                     ShownPath(statePath).c_str());
        return false;
      default:
        std::fprintf(stderr, "ljtdac-sim: the state file is not written: %s: %s\n",
                     fileProblem.reason.c_str(), ShownPath(statePath).c_str());
        return false;
    }
  }
  std::string wrong = statePath != nullptr ? StateNameProblem(statePath) : "";
  if (wrong.empty())
    wrong = StateProblem(module);
  if (wrong.empty())
    return true;
  LetGoOfCreate(hold);
  std::fprintf(stderr,
               "ljtdac-sim: the module is not written, as the simulator would refuse it: %s%s%s\n",
               wrong.c_str(), statePath != nullptr ? ": " : "",
               statePath != nullptr ? ShownPath(statePath).c_str() : "");
  return false;
}

int CaptureCommand(const char *tracePath, const char *statePath) {
  std::vector<TraceCall> calls;
  Recording recording;
  std::string endsEarly;
  CreateHold hold;
  if (!LoadRecording(tracePath, &calls, &recording, &endsEarly) ||
      !MayCapture(statePath, recording.module, &hold))
    return 1;
  for (const std::string &note : recording.notes)
    std::fprintf(stderr, "ljtdac-sim: %s\n", note.c_str());
  if (statePath == nullptr) {
    // Written in full before the fault list, which belongs to it.
    const std::string text = FormatState(recording.module);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!OutputWritten())
      return 1;
  } else {
    FileProblem fileProblem;
    // Created under the lock that the look took, as a run creates a missing module: while a
    // run holds the module, capture refuses, and a run that comes later finds it written.
    const ModuleResult saved =
        CreateModule(statePath, recording.module, Writer::kCapture, &hold, &fileProblem);
    const std::string path = ShownPath(fileProblem.path);
    const char *failed = nullptr;
    switch (saved) {
      case ModuleResult::kOk: break;
      case ModuleResult::kExists:
        std::fprintf(stderr,
                     "ljtdac-sim: the state file is not written: another program created it "
                     "meanwhile, and capture never replaces what exists: %s\n",
                     ShownPath(statePath).c_str());
        if (fileProblem.path != statePath)  // its temporary file could not be removed
          std::fprintf(stderr, "ljtdac-sim: %s: %s\n", fileProblem.reason.c_str(), path.c_str());
        return 1;
      case ModuleResult::kInUse: RefuseInUse(statePath); return 1;
      case ModuleResult::kNotDurable:
        failed = "the state file is written, but may not outlast a crash";
        break;
      case ModuleResult::kTempLeft:
        failed = "the state file is written, but its temporary file is left";
        break;
      case ModuleResult::kMissing:
      case ModuleResult::kUnreadable:
      case ModuleResult::kNotSaved: failed = "the state file could not be written"; break;
    }
    if (failed != nullptr) {
      std::fprintf(stderr, "ljtdac-sim: %s: %s: %s\n", failed, fileProblem.reason.c_str(),
                   path.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "LJTDAC_SIM_FAULTS=%s\n", FormatFaults(recording.faults).c_str());
  return 0;
}
