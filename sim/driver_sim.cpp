// The simulated driver: one device (type 6 on USB, local ID "1") with one LJTDAC module.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "device_life.h"
#include "faults.h"
#include "journal.h"
#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process_lock.h"
#include "sim_control.h"
#include "sim_errors.h"
#include "sim_trace.h"

namespace {

// Requests are served one at a time, as the device answers them: every entry point holds the
// process's lock for its whole call, so that a request, its save and its result code's text are
// never mixed with another thread's, and a reset waits for the request under way.
class Serialized {
 public:
  Serialized() {
    TakeProcessLock();
  }
  ~Serialized() {
    ReleaseProcessLock();
  }
  Serialized(const Serialized &) = delete;
  Serialized &operator=(const Serialized &) = delete;
};

struct Sim {
  HandleBook handles;  // a reset by the program moves them on
  bool settingsRead = false;
  SimSettings settings;
  bool faultsParsed = false;
  FaultList faults;
  FaultCounts requestCounts;
  bool open = false;
  unsigned forksAtOpen = 0;  // ForksSinceFirstLock() when the device was opened
  int32_t clockPin = 0;      // the driver's idea of where the clock line is, not the module's
  PathAnchor anchor;         // the folder that the state path was opened in
  std::string target;        // the state file itself, its links followed
  ModuleState module = FactoryModule();
  std::optional<ModuleState> inMemory;  // with no state file: the module to start from
  bool idleTextsRead = false;
  std::map<int32_t, std::string> idleTexts;  // recorded texts while no device is open

  // For the look inside.
  bool pinTold = false;             // whether the program told the driver the clock pin
  double dacVolts[2] = {NAN, NAN};  // the volts last asked of each output
};

Sim &TheSim() {
  static Sim sim;
  return sim;
}

// Read at the first open of the process, not before: a program may set them after its first
// call of another kind.
const SimSettings &Settings() {
  Sim &sim = TheSim();
  if (!sim.settingsRead) {
    sim.settings.statePath = EnvironmentText("LJTDAC_SIM_STATE");
    sim.settings.faults = EnvironmentText("LJTDAC_SIM_FAULTS");
    sim.settings.tracePath = EnvironmentText("LJTDAC_SIM_TRACE");
    const std::string durable = EnvironmentText("LJTDAC_SIM_DURABLE");
    sim.settings.durable = durable != "0";
    if (!durable.empty() && durable != "0" && durable != "1")
      sim.settings.badSetting = "LJTDAC_SIM_DURABLE is " + Quoted(durable) + ", not 0 or 1";
    sim.settingsRead = true;
  }
  return sim.settings;
}

// Counts the request, then looks up the fault that it meets and waits out that fault's delay.
// The wait holds the process's lock, as a slow device answers one request at a time: other
// threads' requests and a reset wait for it too.
FaultAction CountAndLookUpFault(std::optional<Request> request) {
  Sim &sim = TheSim();
  CountRequest(&sim.requestCounts, request);
  const FaultAction fault = LookUpFault(sim.faults, sim.requestCounts, request);
  if (fault.delayMs != 0)
    SleepMilliseconds(fault.delayMs);
  CallUnderWay().injected = fault.replaces ? 1 : 0;
  CallUnderWay().delayMs = fault.delayMs;
  return fault;
}

// The simulator's code for what the module's protocol came to; its problem is the code's
// detail. A module in use has none to tell, yet the code is still the simulator's own, not a
// recorded driver's.
int32_t CodeFor(ModuleResult result, const FileProblem &problem) {
  int32_t code = SIM_STATE_NOT_SAVED;
  switch (result) {
    case ModuleResult::kOk: return SIM_OK;
    case ModuleResult::kInUse: code = SIM_DEVICE_IN_USE; break;
    case ModuleResult::kMissing:
    case ModuleResult::kUnreadable: code = SIM_STATE_UNREADABLE; break;
    case ModuleResult::kExists:
    case ModuleResult::kNotSaved:
    case ModuleResult::kNotDurable:
    case ModuleResult::kTempLeft: break;
  }
  SetErrorDetail(code, AsGiven(TheSim().anchor, problem));
  return code;
}

// Writes next to the state file, when the module lives in one, and makes it the module's
// state if the file now holds it.
int32_t Save(const ModuleState &next) {
  Sim &sim = TheSim();
  if (sim.target.empty()) {
    sim.module = next;
    return SIM_OK;
  }
  FileProblem problem;
  const ModuleResult saved = SaveStateFile(sim.target, next, &problem,
                                           sim.settings.durable ? Flush::kToDisk : Flush::kNone);
  // A save whose folder could not be flushed is in the file all the same, and the next open
  // will read it: the module follows the file, and the caller still learns of the failure.
  if (saved != ModuleResult::kNotSaved)
    sim.module = next;
  return CodeFor(saved, problem);
}

// Makes next the module's state; a request that changes nothing writes nothing.
int32_t Commit(const ModuleState &next) {
  return next == TheSim().module ? SIM_OK : Save(next);
}

// Opens the module's state file, or the module in memory when there is none.
int32_t LoadModule() {
  Sim &sim = TheSim();
  sim.module = FactoryModule();
  const std::string &path = Settings().statePath;
  if (path.empty()) {
    if (sim.inMemory)
      sim.module = *sim.inMemory;
    return SIM_OK;
  }
  FileProblem problem;
  AnchoredPath anchored;
  if (!Anchor(path, &anchored, &problem))
    return CodeFor(ModuleResult::kUnreadable, problem);
  sim.anchor = anchored.anchor;
  std::string target;
  const ModuleResult opened = OpenModule(anchored.path, &target, &sim.module, &problem);
  if (opened != ModuleResult::kOk) {
    sim.target.clear();
    sim.module = FactoryModule();
    return CodeFor(opened, problem);
  }
  sim.target = target;
  return SIM_OK;
}

int32_t SetDac(const ModuleState &module, double volts, int output) {
  TheSim().dacVolts[output] = volts;
  ModuleState next = module;
  if (!DacCode(volts, module.cal[2 * output], module.cal[2 * output + 1],
               output == 0 ? &next.dacA : &next.dacB))
    return SIM_OUT_OF_RANGE;
  return Commit(next);
}

int32_t SetClockPin(double pin) {
  if (!IsClockPin(pin))
    return SIM_OUT_OF_RANGE;
  TheSim().clockPin = static_cast<int32_t>(pin);
  TheSim().pinTold = true;
  return SIM_OK;
}

// A device opened before this process was forked is the parent's, and serves only the parent;
// so is its trace, which gets no line of the child's (the child's copy of it is closed).
bool ForkedAway(const Sim &sim) {
  if (!sim.open || sim.forksAtOpen == ForksSinceFirstLock())
    return false;
  CloseSimTrace();
  return true;
}

// ePut and eGet differ only in whether value carries the caller's number in or out.
int32_t Handle(int32_t handle, int32_t ioType, int32_t channel, double *value, intptr_t extra) {
  Sim &sim = TheSim();
  // Told before any fault is looked up: a fault's count is the device's that is open now.
  if (ForkedAway(sim) && handle == sim.handles.Current())
    return SIM_FORKED;
  if (sim.handles.Stale(handle, sim.open))
    return SIM_INVALID_HANDLE;
  const std::optional<Request> request = RequestFor(ioType, channel);
  const FaultAction fault = CountAndLookUpFault(request);
  if (fault.replaces)
    return fault.code;

  if (!sim.open || handle != sim.handles.Current())
    return SIM_INVALID_HANDLE;
  if (ioType != IO_CONFIG_WRITE && ioType != IO_TDAC)
    return SIM_INVALID_IO_TYPE;
  if (!request)
    return SIM_INVALID_CHANNEL;
  if (*request == Request::kClockPin) {
    return value == nullptr ? SIM_MISSING_POINTER : SetClockPin(*value);
  }
  if (sim.clockPin != sim.module.modulePin)
    return SIM_NO_MODULE_ANSWER;

  void *array = reinterpret_cast<void *>(extra);
  const ModuleState &module = sim.module;
  switch (*request) {
    case Request::kDacA:
    case Request::kDacB:
      if (value == nullptr)
        return SIM_MISSING_POINTER;
      return SetDac(module, *value, *request == Request::kDacA ? 0 : 1);
    case Request::kCal:
      if (array == nullptr)
        return SIM_MISSING_POINTER;
      std::memcpy(array, module.cal.data(), sizeof module.cal);
      return SIM_OK;
    case Request::kSerial:
      if (value == nullptr)
        return SIM_MISSING_POINTER;
      *value = module.serial;
      return SIM_OK;
    case Request::kMemRead:
      if (array == nullptr)
        return SIM_MISSING_POINTER;
      std::memcpy(array, module.userMem.data(), kUserMemBytes);
      return SIM_OK;
    case Request::kMemWrite: {
      if (array == nullptr)
        return SIM_MISSING_POINTER;
      ModuleState next = module;
      std::memcpy(next.userMem.data(), array, kUserMemBytes);
      return Commit(next);
    }
    case Request::kOpen:
    case Request::kClockPin: break;
  }
  return SIM_INVALID_CHANNEL;
}

// The real driver's texts recorded with the module. A failed open leaves no module loaded,
// yet its code's text is wanted all the same: then they are read from the state file alone.
const std::map<int32_t, std::string> &RecordedTexts() {
  Sim &sim = TheSim();
  if (sim.open)
    return sim.module.texts;
  // Before the first open the settings are not read yet, and no state file is known.
  if (!sim.idleTextsRead && sim.settingsRead) {
    sim.idleTextsRead = true;
    const SimSettings &settings = sim.settings;
    FileProblem problem;
    std::string target;
    ModuleState state{};
    if (sim.inMemory) {
      sim.idleTexts = sim.inMemory->texts;
    } else if (!settings.statePath.empty() &&
               ResolveStatePath(settings.statePath, &target, &problem) == ModuleResult::kOk &&
               LoadStateFile(target, &state, &problem) == ModuleResult::kOk) {
      sim.idleTexts = state.texts;
    }
  }
  return sim.idleTexts;
}

// A code the driver met itself, with its own detail, keeps its own text; any other recorded
// code has the real driver's.
std::string TextFor(int32_t code) {
  if (!HasErrorDetail(code)) {
    const auto &texts = RecordedTexts();
    const auto found = texts.find(code);
    if (found != texts.end())
      return found->second;
  }
  return SimErrorText(code);
}

// Ends the device as the end of the process would: the lock file stays for the next open,
// released rather than removed.
void ResetWith(const SimSettings &settings) {
  ReleaseDeviceLock(false);
  ClearErrorDetails();
  ClearJournal();
  CloseSimTrace();
  Sim &sim = TheSim();
  sim = Sim{};
  sim.settings = settings;
  sim.settingsRead = true;
}

int32_t Open(int32_t deviceType, int32_t connectionType, const char *address, int32_t firstFound,
             int32_t *handle) {
  Sim &sim = TheSim();
  if (ForkedAway(sim))
    return SIM_FORKED;
  if (!sim.faultsParsed) {
    std::string problem;
    if (!ParseFaults(Settings().faults, &sim.faults, &problem)) {
      SetErrorDetail(SIM_BAD_FAULT_LIST, {problem, ""});
      return SIM_BAD_FAULT_LIST;
    }
    sim.faultsParsed = true;
  }
  if (!sim.settings.badSetting.empty()) {
    SetErrorDetail(SIM_BAD_SETTING, {sim.settings.badSetting, ""});
    return SIM_BAD_SETTING;
  }
  // The trace begins with the first open that the settings allow, and so with this call.
  if (!sim.settings.tracePath.empty() && !SimTraceOpen()) {
    const int32_t opened = OpenSimTrace(sim.settings.tracePath);
    if (opened != SIM_OK)
      return opened;
  }
  const FaultAction fault = CountAndLookUpFault(Request::kOpen);
  if (fault.replaces)
    return fault.code;

  if (deviceType != LJ_DEVICE_TYPE || connectionType != LJ_CONNECTION_USB)
    return SIM_NO_DEVICE;
  if (firstFound == 0 && (address == nullptr || std::strcmp(address, "1") != 0)) {
    return SIM_NO_DEVICE;
  }
  if (handle == nullptr)
    return SIM_MISSING_POINTER;
  if (!sim.handles.Left()) {
    SetErrorDetail(SIM_NO_DEVICE, NoHandleLeft());
    return SIM_NO_DEVICE;
  }
  if (!sim.open) {
    const int32_t loaded = LoadModule();
    if (loaded != SIM_OK)
      return loaded;
    sim.open = true;
    sim.forksAtOpen = ForksSinceFirstLock();
  }
  sim.handles.HandOut();
  *handle = sim.handles.Current();
  return SIM_OK;
}

// The settings of a reset, checked: SIM_OK, or the code and its text's detail, and then
// nothing changes.
int32_t ResetChecked(const SimSettings &settings) {
  // Parsed now, so that a test learns of its mistake at the reset that made it, while the
  // device it has open stays as it was.
  FaultList parsed;
  std::string problem;
  if (!ParseFaults(settings.faults, &parsed, &problem)) {
    SetErrorDetail(SIM_BAD_FAULT_LIST, {problem, ""});
    return SIM_BAD_FAULT_LIST;
  }
  if (!settings.badSetting.empty()) {
    SetErrorDetail(SIM_BAD_SETTING, {settings.badSetting, ""});
    return SIM_BAD_SETTING;
  }
  // A new handle for the next open, so that one kept from before the reset is refused even
  // once a device is open again.
  Sim &sim = TheSim();
  HandleBook handles = std::move(sim.handles);
  handles.MoveOn();
  ResetWith(settings);
  sim.handles = std::move(handles);
  sim.faults = parsed;
  sim.faultsParsed = true;
  return SIM_OK;
}

std::string Text(const char *text) {
  return text == nullptr ? "" : text;
}

}  // namespace

void SimResetToEnvironment() {
  Serialized serialized;
  Sim &sim = TheSim();
  HandleBook handles = std::move(sim.handles);
  handles.MoveOn();
  ResetWith({});
  sim.handles = std::move(handles);
  sim.settingsRead = false;
}

void SimReset(const SimSettings &settings) {
  Serialized serialized;
  ResetWith(settings);
}

void SimReset(const SimSettings &settings, const ModuleState &inMemory) {
  Serialized serialized;
  ResetWith(settings);
  TheSim().inMemory = inMemory;
}

ModuleState SimModule() {
  Serialized serialized;
  return TheSim().module;
}

void SimSkipHandlesTo(int64_t next) {
  Serialized serialized;
  TheSim().handles.SkipTo(next);
}

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle) {
  Serialized serialized;
  BeginOpen(deviceType, connectionType, address, firstFound, handle);
  return EndOpen(Open(deviceType, connectionType, address, firstFound, handle), handle);
}

int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra) {
  Serialized serialized;
  BeginRequest(TraceFunction::kPut, handle, ioType, channel, &value, extra);
  return EndRequest(Handle(handle, ioType, channel, &value, extra), &value, extra);
}

int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra) {
  Serialized serialized;
  BeginRequest(TraceFunction::kGet, handle, ioType, channel, value, extra);
  return EndRequest(Handle(handle, ioType, channel, value, extra), value, extra);
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  Serialized serialized;
  BeginErrorText(code, text);
  if (text != nullptr) {
    // Every text already fits whole (SimErrorText fits its own, and a state file's recorded
    // text is refused past 255 bytes); the bound only guards the caller's buffer.
    const std::string message = TextFor(code);
    const size_t length = std::min(message.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1));
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
  }
  EndErrorText(text);
}

int32_t LJ_STDCALL LjtdacSimReset(const char *statePath, const char *faults) {
  Serialized serialized;
  SimSettings settings;
  settings.statePath = Text(statePath);
  settings.faults = Text(faults);
  return ResetChecked(settings);
}

int32_t LJ_STDCALL LjtdacSimResetWith(const LjtdacSimSettings *given) {
  Serialized serialized;
  if (given == nullptr)
    return SIM_MISSING_POINTER;
  if (given->size < sizeof(LjtdacSimSettings))
    return SIM_STRUCT_TOO_SMALL;
  SimSettings settings;
  settings.statePath = Text(given->statePath);
  settings.faults = Text(given->faults);
  settings.tracePath = Text(given->tracePath);
  settings.durable = given->durable != 0;
  if (given->durable != 0 && given->durable != 1)
    settings.badSetting = "durable is " + std::to_string(given->durable) + ", not 0 or 1";
  return ResetChecked(settings);
}

int32_t LJ_STDCALL LjtdacSimGetModule(LjtdacSimModule *module) {
  Serialized serialized;
  const Sim &sim = TheSim();
  LjtdacSimModule copy{};
  copy.requests = JournalCount();
  copy.journalFirst = JournalFirst();
  if (sim.open) {
    const ModuleState &held = sim.module;
    copy.open = 1;
    copy.dacCode[0] = held.dacA;
    copy.dacCode[1] = held.dacB;
    copy.dacVolts[0] = sim.dacVolts[0];
    copy.dacVolts[1] = sim.dacVolts[1];
    std::copy(held.cal.begin(), held.cal.end(), copy.calibration);
    copy.serial = held.serial;
    copy.modulePin = held.modulePin;
    copy.configuredPin = sim.pinTold ? sim.clockPin : -1;
    std::copy(held.userMem.begin(), held.userMem.end(), copy.userMem);
  }
  const int32_t filled = FillSized(&copy, sizeof copy, module);
  return filled != SIM_OK ? filled : sim.open ? SIM_OK : SIM_NOT_OPEN;
}

uint64_t LJ_STDCALL LjtdacSimRequestCount(void) {
  Serialized serialized;
  return JournalCount();
}

int32_t LJ_STDCALL LjtdacSimGetRequest(uint64_t index, LjtdacSimRequest *request) {
  Serialized serialized;
  return CopyFromJournal(index, request);
}

}  // extern "C"
