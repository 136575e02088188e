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
class ProcessLockHold {
 public:
  ProcessLockHold() {
    TakeProcessLock();
  }
  ~ProcessLockHold() {
    ReleaseProcessLock();
  }
  ProcessLockHold(const ProcessLockHold &) = delete;
  ProcessLockHold &operator=(const ProcessLockHold &) = delete;
};

// What the simulator holds, in its four parts. The process's lock (ProcessLockHold) guards all of
// it, and with it the journal (journal.cpp), the error details (sim_errors.cpp) and the trace
// (sim_trace.cpp): only a call that holds the lock reads or changes any of them.
struct Sim {
  // What the driver was set to: a reset's settings, or the environment's at the first open.
  struct SettingsPart {
    bool read = false;  // false: the next open reads the environment
    SimSettings given;
    bool checked = false;  // given passed CheckSettings, and faults holds its list
    FaultList faults;
  };
  // The device: its handles, whether it is open, and what the program told it. Its trace is
  // sim_trace.cpp's.
  struct DevicePart {
    HandleBook handles;  // a reset by the program moves them on
    bool open = false;
    unsigned forksAtOpen = 0;  // ForksSinceFirstLock() when the device was opened
    FaultCounts requestCounts;
    int32_t clockPin = 0;  // the driver's idea of where the clock line is, not the module's
    bool pinTold = false;  // whether the program told the driver the clock pin
  };
  // The module: where its state file is, what it holds, and what was asked of it.
  struct ModulePart {
    PathAnchor anchor;   // the folder that the state path was opened in
    std::string target;  // the state file itself, its links followed; empty: in memory
    Module contents = FactoryModule();
    std::optional<Module> inMemory;   // with no state file: the module to start from
    double dacVolts[2] = {NAN, NAN};  // the volts last asked of each output, for the look inside
  };
  // The recorded texts read while no device is open.
  struct TextCache {
    bool read = false;
    std::map<int32_t, std::string> byCode;
  };

  SettingsPart settings;
  DevicePart device;
  ModulePart module;
  TextCache idleTexts;
};

Sim &TheSim() {
  static Sim sim;
  return sim;
}

// The settings in force: read from the environment at the first open of the process, not
// before, as a program may set the variables after its first call of another kind.
const SimSettings &CurrentSettings() {
  Sim::SettingsPart &settings = TheSim().settings;
  if (!settings.read) {
    SimSettings &given = settings.given;
    given.statePath = EnvironmentText("LJTDAC_SIM_STATE");
    given.faults = EnvironmentText("LJTDAC_SIM_FAULTS");
    given.tracePath = EnvironmentText("LJTDAC_SIM_TRACE");
    const std::string durable = EnvironmentText("LJTDAC_SIM_DURABLE");
    given.durable = durable != "0";
    if (!durable.empty() && durable != "0" && durable != "1")
      given.badSetting = "LJTDAC_SIM_DURABLE is " + Quoted(durable) + ", not 0 or 1";
    settings.read = true;
  }
  return settings.given;
}

// The one check of a set of settings, at the open that uses them or at the reset that gives
// them, with the code's detail set: SIM_OK with *faults set to their list; SIM_BAD_FAULT_LIST
// for a list that does not parse, *faults left alone; SIM_BAD_SETTING for a setting with no
// meaning, *faults set all the same (a refused open's faults still meet later requests).
int32_t CheckSettings(const SimSettings &settings, FaultList *faults) {
  std::string problem;
  if (!ParseFaults(settings.faults, faults, &problem)) {
    SetErrorDetail(SIM_BAD_FAULT_LIST, {problem, ""});
    return SIM_BAD_FAULT_LIST;
  }
  if (!settings.badSetting.empty()) {
    SetErrorDetail(SIM_BAD_SETTING, {settings.badSetting, ""});
    return SIM_BAD_SETTING;
  }
  return SIM_OK;
}

// Counts the request, then looks up the fault that it meets and waits out that fault's delay.
// The wait holds the process's lock, as a slow device answers one request at a time: other
// threads' requests and a reset wait for it too.
FaultAction CountAndLookUpFault(std::optional<Request> request) {
  Sim &sim = TheSim();
  CountRequest(&sim.device.requestCounts, request);
  const FaultAction fault = LookUpFault(sim.settings.faults, sim.device.requestCounts, request);
  if (fault.delayMs != 0)
    SleepMilliseconds(fault.delayMs);
  CallUnderWay().injected = fault.replaces ? 1 : 0;
  CallUnderWay().delayMs = fault.delayMs;
  return fault;
}

// The simulator's code for what the module's protocol came to, with the problem set as the
// code's detail. A module in use has none to tell, yet the code is still the simulator's own,
// not a recorded driver's.
int32_t CodeWithDetail(ModuleResult result, const FileProblem &problem) {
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
  SetErrorDetail(code, AsGiven(TheSim().module.anchor, problem));
  return code;
}

// Writes next to the state file, when the module lives in one, and makes it the module if the
// file now holds it.
int32_t SaveModule(const Module &next) {
  Sim &sim = TheSim();
  Sim::ModulePart &module = sim.module;
  if (module.target.empty()) {
    module.contents = next;
    return SIM_OK;
  }
  FileProblem problem;
  const ModuleResult saved = SaveStateFile(
      module.target, next, &problem, sim.settings.given.durable ? Flush::kToDisk : Flush::kNone);
  // A save whose folder could not be flushed is in the file all the same, and the next open
  // will read it: the module follows the file, and the caller still learns of the failure.
  if (saved != ModuleResult::kNotSaved)
    module.contents = next;
  return CodeWithDetail(saved, problem);
}

// Makes next the module; a request that changes nothing writes nothing.
int32_t CommitModule(const Module &next) {
  return next == TheSim().module.contents ? SIM_OK : SaveModule(next);
}

// Opens the module's state file, or the module in memory when there is none.
int32_t LoadModule() {
  Sim::ModulePart &module = TheSim().module;
  module.contents = FactoryModule();
  const std::string &path = CurrentSettings().statePath;
  if (path.empty()) {
    if (module.inMemory)
      module.contents = *module.inMemory;
    return SIM_OK;
  }
  FileProblem problem;
  AnchoredPath anchored;
  if (!Anchor(path, &anchored, &problem))
    return CodeWithDetail(ModuleResult::kUnreadable, problem);
  module.anchor = anchored.anchor;
  std::string target;
  const ModuleResult opened = OpenModule(anchored.path, &target, &module.contents, &problem);
  if (opened != ModuleResult::kOk) {
    module.target.clear();
    module.contents = FactoryModule();
    return CodeWithDetail(opened, problem);
  }
  module.target = target;
  return SIM_OK;
}

int32_t SetDac(const Module &module, double volts, int output) {
  TheSim().module.dacVolts[output] = volts;
  Module next = module;
  if (!DacCode(volts, module.cal[2 * output], module.cal[2 * output + 1],
               output == 0 ? &next.dacA : &next.dacB))
    return SIM_OUT_OF_RANGE;
  return CommitModule(next);
}

int32_t SetClockPin(double pin) {
  if (!IsClockPin(pin))
    return SIM_OUT_OF_RANGE;
  Sim::DevicePart &device = TheSim().device;
  device.clockPin = static_cast<int32_t>(pin);
  device.pinTold = true;
  return SIM_OK;
}

// Whether this process is a child forked after the device was opened, which then closes the
// child's copy of the trace. Such a device is the parent's, and serves only the parent; so is
// its trace, which gets no line of the child's.
bool CloseTraceIfForkedAway(const Sim::DevicePart &device) {
  if (!device.open || device.forksAtOpen == ForksSinceFirstLock())
    return false;
  CloseSimTrace();
  return true;
}

// Serves an ePut or an eGet: they differ only in whether value carries the caller's number in
// or out.
int32_t ServeRequest(int32_t handle, int32_t ioType, int32_t channel, double *value,
                     intptr_t extra) {
  Sim &sim = TheSim();
  const Sim::DevicePart &device = sim.device;
  // Told before any fault is looked up: a fault's count is the device's that is open now.
  if (CloseTraceIfForkedAway(device) && handle == device.handles.Current())
    return SIM_FORKED;
  if (device.handles.Stale(handle, device.open))
    return SIM_INVALID_HANDLE;
  const std::optional<Request> request = RequestFor(ioType, channel);
  const FaultAction fault = CountAndLookUpFault(request);
  if (fault.replaces)
    return fault.code;

  if (!device.open || handle != device.handles.Current())
    return SIM_INVALID_HANDLE;
  if (ioType != IO_CONFIG_WRITE && ioType != IO_TDAC)
    return SIM_INVALID_IO_TYPE;
  if (!request)
    return SIM_INVALID_CHANNEL;
  if (*request == Request::kClockPin) {
    return value == nullptr ? SIM_MISSING_POINTER : SetClockPin(*value);
  }
  const Module &module = sim.module.contents;
  if (device.clockPin != module.modulePin)
    return SIM_NO_MODULE_ANSWER;

  void *array = reinterpret_cast<void *>(extra);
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
      Module next = module;
      std::memcpy(next.userMem.data(), array, kUserMemBytes);
      return CommitModule(next);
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
  if (sim.device.open)
    return sim.module.contents.texts;
  // Before the first open the settings are not read yet, and no state file is known.
  Sim::TextCache &idle = sim.idleTexts;
  if (!idle.read && sim.settings.read) {
    idle.read = true;
    const std::string &statePath = sim.settings.given.statePath;
    FileProblem problem;
    std::string target;
    Module module{};
    if (sim.module.inMemory) {
      idle.byCode = sim.module.inMemory->texts;
    } else if (!statePath.empty() &&
               ResolveStatePath(statePath, &target, &problem) == ModuleResult::kOk &&
               LoadStateFile(target, &module, &problem) == ModuleResult::kOk) {
      idle.byCode = module.texts;
    }
  }
  return idle.byCode;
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

// Ends the device as the end of the process would, and takes settings for the next one: the
// lock file stays for the next open, released rather than removed.
void ResetWith(const SimSettings &settings) {
  ReleaseDeviceLock(false);
  ClearErrorDetails();
  ClearJournal();
  CloseSimTrace();
  Sim &sim = TheSim();
  sim = Sim{};
  sim.settings.given = settings;
  sim.settings.read = true;
}

// As ResetWith, and the next device gets a new handle, so that one kept from before the reset
// is refused even once a device is open again.
void ResetMovingHandlesOn(const SimSettings &settings) {
  Sim &sim = TheSim();
  HandleBook handles = std::move(sim.device.handles);
  handles.MoveOn();
  ResetWith(settings);
  sim.device.handles = std::move(handles);
}

int32_t OpenDevice(int32_t deviceType, int32_t connectionType, const char *address,
                   int32_t firstFound, int32_t *handle) {
  Sim &sim = TheSim();
  Sim::DevicePart &device = sim.device;
  if (CloseTraceIfForkedAway(device))
    return SIM_FORKED;
  if (!sim.settings.checked) {
    const int32_t checked = CheckSettings(CurrentSettings(), &sim.settings.faults);
    if (checked != SIM_OK)
      return checked;
    sim.settings.checked = true;
  }
  // The trace begins with the first open that the settings allow, and so with this call.
  const std::string &tracePath = sim.settings.given.tracePath;
  if (!tracePath.empty() && !SimTraceOpen()) {
    const int32_t opened = OpenSimTrace(tracePath);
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
  if (!device.handles.Left()) {
    SetErrorDetail(SIM_NO_DEVICE, NoHandleLeft());
    return SIM_NO_DEVICE;
  }
  if (!device.open) {
    const int32_t loaded = LoadModule();
    if (loaded != SIM_OK)
      return loaded;
    device.open = true;
    device.forksAtOpen = ForksSinceFirstLock();
  }
  device.handles.HandOut();
  *handle = device.handles.Current();
  return SIM_OK;
}

// Checks the settings of a reset, then resets with them: SIM_OK, or CheckSettings' code and
// detail, and then nothing changes.
int32_t CheckAndReset(const SimSettings &settings) {
  // Checked now, so that a test learns of its mistake at the reset that made it, while the
  // device it has open stays as it was.
  FaultList parsed;
  const int32_t checked = CheckSettings(settings, &parsed);
  if (checked != SIM_OK)
    return checked;
  ResetMovingHandlesOn(settings);
  Sim::SettingsPart &now = TheSim().settings;
  now.faults = parsed;
  now.checked = true;
  return SIM_OK;
}

std::string TextOrEmpty(const char *text) {
  return text == nullptr ? "" : text;
}

}  // namespace

void SimResetToEnvironment() {
  ProcessLockHold hold;
  ResetMovingHandlesOn({});
  TheSim().settings.read = false;
}

void SimReset(const SimSettings &settings) {
  ProcessLockHold hold;
  ResetWith(settings);
}

void SimReset(const SimSettings &settings, const Module &inMemory) {
  ProcessLockHold hold;
  ResetWith(settings);
  TheSim().module.inMemory = inMemory;
}

Module OpenDeviceModule() {
  ProcessLockHold hold;
  return TheSim().module.contents;
}

void SimSkipHandlesTo(int64_t next) {
  ProcessLockHold hold;
  TheSim().device.handles.SkipTo(next);
}

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle) {
  ProcessLockHold hold;
  BeginOpen(deviceType, connectionType, address, firstFound, handle);
  return EndOpen(OpenDevice(deviceType, connectionType, address, firstFound, handle), handle);
}

int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra) {
  ProcessLockHold hold;
  BeginRequest(TraceFunction::kPut, handle, ioType, channel, &value, extra);
  return EndRequest(ServeRequest(handle, ioType, channel, &value, extra), &value, extra);
}

int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra) {
  ProcessLockHold hold;
  BeginRequest(TraceFunction::kGet, handle, ioType, channel, value, extra);
  return EndRequest(ServeRequest(handle, ioType, channel, value, extra), value, extra);
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  ProcessLockHold hold;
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
  ProcessLockHold hold;
  SimSettings settings;
  settings.statePath = TextOrEmpty(statePath);
  settings.faults = TextOrEmpty(faults);
  return CheckAndReset(settings);
}

int32_t LJ_STDCALL LjtdacSimResetWith(const LjtdacSimSettings *given) {
  ProcessLockHold hold;
  if (given == nullptr)
    return SIM_MISSING_POINTER;
  if (given->size < sizeof(LjtdacSimSettings))
    return SIM_STRUCT_TOO_SMALL;
  SimSettings settings;
  settings.statePath = TextOrEmpty(given->statePath);
  settings.faults = TextOrEmpty(given->faults);
  settings.tracePath = TextOrEmpty(given->tracePath);
  settings.durable = given->durable != 0;
  if (given->durable != 0 && given->durable != 1)
    settings.badSetting = "durable is " + std::to_string(given->durable) + ", not 0 or 1";
  return CheckAndReset(settings);
}

int32_t LJ_STDCALL LjtdacSimGetModule(LjtdacSimModule *module) {
  ProcessLockHold hold;
  const Sim &sim = TheSim();
  LjtdacSimModule copy{};
  copy.requests = JournalCount();
  copy.journalFirst = JournalFirst();
  const bool open = sim.device.open;
  if (open) {
    const Module &held = sim.module.contents;
    copy.open = 1;
    copy.dacCode[0] = held.dacA;
    copy.dacCode[1] = held.dacB;
    copy.dacVolts[0] = sim.module.dacVolts[0];
    copy.dacVolts[1] = sim.module.dacVolts[1];
    std::copy(held.cal.begin(), held.cal.end(), copy.calibration);
    copy.serial = held.serial;
    copy.modulePin = held.modulePin;
    copy.configuredPin = sim.device.pinTold ? sim.device.clockPin : -1;
    std::copy(held.userMem.begin(), held.userMem.end(), copy.userMem);
  }
  const int32_t filled = FillSized(&copy, sizeof copy, module);
  return filled != SIM_OK ? filled : open ? SIM_OK : SIM_NOT_OPEN;
}

uint64_t LJ_STDCALL LjtdacSimRequestCount(void) {
  ProcessLockHold hold;
  return JournalCount();
}

int32_t LJ_STDCALL LjtdacSimGetRequest(uint64_t index, LjtdacSimRequest *request) {
  ProcessLockHold hold;
  return CopyFromJournal(index, request);
}

}  // extern "C"
