// Every system call of the file layer failed in turn, in-process, through its table: for an
// open, a save, a first create and a capture, each call that the scenario makes is failed once
// (the Nth of its name, with a plain I/O error). After each, the module is whole (the old state
// or the new, or no file at all for a create), and the next run works. Each failure reaches
// the caller, but those that the platform's list names as unseen by design, and reaches it as
// what it is: its message names the system's error, the file, and words for the call that
// failed (sweep_expected.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ljtdac/labjackud.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "platform/system_calls.h"
#include "sim/sim_control.h"
#include "sim/sim_errors.h"
#include "sim_calls.h"
#include "sweep_expected.h"
#include "temp_dir.h"

namespace {

int32_t Open() {
  int32_t handle = 0;
  return OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
}

int32_t Set(int32_t channel, double volts) {
  return ePut(1, IO_TDAC, channel, volts, 0);
}

Module OldModule() {
  Module module = FactoryModule();
  module.dacA = 100;
  return module;
}

Module SavedModule() {
  Module module = OldModule();
  EXPECT_TRUE(DacCode(1.2, module.cal[0], module.cal[1], &module.dacA));
  return module;
}

Module CapturedModule() {
  Module module = FactoryModule();
  module.serial = 4242;
  return module;
}

// A killed save's leftover, which an open removes once it holds the lock.
const char kLeftover[] = ".0123abcd.ljtdac-save";

// What one scenario did, for the checks.
struct Outcome {
  bool failed = false;
  std::string message;  // what the caller was told of the failure
};

struct Scenario {
  const char *name;
  // Makes the module as the scenario finds it, in folder.
  std::function<void(const std::string &path)> setUp;
  std::function<Outcome(const std::string &path)> run;
  // The states the file may hold afterwards; an empty list allows no file at all too.
  std::vector<Module> whole;
  bool mayBeMissing;
};

Outcome FromCode(int32_t code) {
  return code == 0 ? Outcome{} : Outcome{true, Text(code)};
}

const Scenario kScenarios[] = {
    {"open",
     [](const std::string &path) {
       WriteAll(path, FormatState(OldModule()));
       WriteAll(path + kLeftover, "half a sa");
     },
     [](const std::string &path) {
       SimReset({path, ""});
       return FromCode(Open());
     },
     {OldModule()},
     false},
    {"save",
     [](const std::string &path) {
       WriteAll(path, FormatState(OldModule()));
       SimReset({path, ""});
       ASSERT_EQ(Open(), 0) << Text(1003);
       ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
     },
     [](const std::string &) { return FromCode(Set(CH_TDAC_SET_DACA, 1.2)); },
     {OldModule(), SavedModule()},
     false},
    {"first create",
     [](const std::string &) {},
     [](const std::string &path) {
       SimReset({path, ""});
       return FromCode(Open());
     },
     {FactoryModule()},
     true},
    {"capture",
     [](const std::string &) {},
     // As ljtdac-sim capture: a look under the lock first, then the create under it.
     [](const std::string &path) {
       FileProblem problem;
       CreateHold hold;
       ModuleResult done = LookBeforeCreate(path, &hold, &problem);
       if (done == ModuleResult::kOk)
         done = CreateModule(path, CapturedModule(), Writer::kCapture, &hold, &problem);
       if (done == ModuleResult::kOk)
         return Outcome{};
       return Outcome{true, problem.reason + ": " + problem.path};
     },
     {CapturedModule()},
     true},
};

class FileSweep : public testing::TestWithParam<size_t> {
 protected:
  // The process draws the bits of its temporary names once, at its first: drawn here, so that
  // no scenario's calls depend on which test of the process came first.
  static void SetUpTestSuite() {
    TempDir dir;
    FileProblem problem;
    ASSERT_EQ(CreateStateFile(dir.File("first.state"), FactoryModule(), Writer::kSave, &problem),
              ModuleResult::kOk)
        << problem.reason;
  }
  void TearDown() override {
    ResetSystemCalls();
    SimReset({});
  }
  TempDir dir_;
};

// Why a failure of the nth call of name in scenario reaches no caller, or nullptr when it must.
const char *UnseenWhy(const Scenario &scenario, const std::string &name, unsigned nth) {
  for (const SweepUnseen &unseen : kSweepUnseen) {
    if (scenario.name == std::string(unseen.scenario) && name == unseen.call &&
        unseen.first <= nth && nth <= unseen.last)
      return unseen.why;
  }
  return nullptr;
}

// Whether message holds one of the words for a failure of call.
bool ToldAs(const std::string &message, const std::string &call) {
  for (const SweepWords &told : kSweepWords) {
    if (call != told.call)
      continue;
    for (const char *word : told.words)
      if (message.find(word) != std::string::npos)
        return true;
  }
  return false;
}

// The calls the scenario makes, counted in a run where none fails: each (name, nth) once.
std::vector<std::pair<std::string, unsigned>> CallsOf(const Scenario &scenario,
                                                      const std::string &path) {
  scenario.setUp(path);
  ResetSystemCalls();
  const Outcome outcome = scenario.run(path);
  EXPECT_FALSE(outcome.failed) << scenario.name << ": " << outcome.message;
  std::vector<std::pair<std::string, unsigned>> calls;
  size_t count = 0;
  const SystemCall *table = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) {
    for (unsigned nth = 1; nth <= table[i].calls; ++nth) calls.emplace_back(table[i].name, nth);
  }
  ResetSystemCalls();
  SimReset({});
  return calls;
}

TEST_P(FileSweep, EveryFailedCallLeavesTheModuleWholeAndNamesTheFile) {
  const Scenario &scenario = kScenarios[GetParam()];
  const auto calls = CallsOf(scenario, dir_.File("clean.state"));
  ASSERT_FALSE(calls.empty()) << scenario.name;
  const std::string error = SystemErrorText(kSweepError);
  // A listed call that the scenario no longer makes is a list gone stale.
  for (const SweepUnseen &unseen : kSweepUnseen) {
    if (scenario.name != std::string(unseen.scenario))
      continue;
    unsigned made = 0;
    for (const auto &call : calls) made += call.first == unseen.call;
    EXPECT_LE(unseen.last, made) << scenario.name << ": " << unseen.call << " is made " << made
                                 << " times, listed up to #" << unseen.last;
  }
  std::map<std::string, unsigned> failedBy;
  int seen = 0, index = 0;
  for (const auto &[name, nth] : calls) {
    const std::string what = std::string(scenario.name) + ": " + name + " #" + std::to_string(nth);
    const std::string caseName = "case-" + std::to_string(index++);
    const std::string folder = dir_.File(caseName);
    std::filesystem::create_directory(folder);
    const std::string path = dir_.File(caseName + "/module.state");
    scenario.setUp(path);
    ResetSystemCalls();
    ASSERT_TRUE(FailSystemCall(name.c_str(), nth, kSweepError)) << what;
    const Outcome outcome = scenario.run(path);
    ResetSystemCalls();
    SimReset({});
    ++failedBy[name];

    // The module is whole: the old state or the new.
    Module module{};
    FileProblem problem;
    const ModuleResult loaded = LoadStateFile(path, &module, &problem);
    if (loaded == ModuleResult::kMissing) {
      EXPECT_TRUE(scenario.mayBeMissing) << what << ": the module is gone";
      EXPECT_TRUE(outcome.failed) << what << ": a success without a module";
    } else {
      ASSERT_EQ(loaded, ModuleResult::kOk) << what << ": " << problem.reason;
      bool known = false;
      for (const Module &whole : scenario.whole) known = known || module == whole;
      EXPECT_TRUE(known) << what << ": the file holds neither the old module nor the new";
    }
    // Nothing else is left in the folder but a file that the message names as one that could
    // not be removed.
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string left = entry.path().filename().string();
      if (left != "module.state" && left != "module.state.lock" &&
          left != "module.state" + std::string(kLeftover)) {
        const bool named = outcome.message.find(left) != std::string::npos &&
                           outcome.message.find("cannot remove") != std::string::npos;
        EXPECT_TRUE(named) << what << ": " << left << " is left: " << outcome.message;
      }
    }
    // A failure reaches the caller, unless it is one that the platform's list names; and it
    // says what the system said, about which file, in words for the call that failed.
    const char *unseenWhy = UnseenWhy(scenario, name, nth);
    if (unseenWhy == nullptr) {
      EXPECT_TRUE(outcome.failed) << what << ": the caller was told of no failure";
    } else {
      EXPECT_FALSE(outcome.failed)
          << what << ": told, though listed as unseen (" << unseenWhy << "): " << outcome.message;
    }
    if (outcome.failed) {
      ++seen;
      EXPECT_NE(outcome.message.find(error), std::string::npos) << what << ": " << outcome.message;
      EXPECT_NE(outcome.message.find(caseName), std::string::npos)
          << what << ": " << outcome.message;
      EXPECT_TRUE(ToldAs(outcome.message, name))
          << what << ": not told as a failed " << name << ": " << outcome.message;
    }
    // The next run works, and keeps its change.
    SimReset({path, ""});
    ASSERT_EQ(Open(), 0) << what << ": the next run: " << Text(1003) << " / " << Text(1004);
    ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0) << what;
    EXPECT_EQ(Set(CH_TDAC_SET_DACB, 2.3), 0) << what << ": the next run: " << Text(1004);
    SimReset({});
  }
  std::string counts;
  for (const auto &[name, n] : failedBy) counts += " " + name + " " + std::to_string(n);
  std::printf("[ sweep    ] %s: %zu calls failed, %d of them seen by the caller:%s\n",
              scenario.name, calls.size(), seen, counts.c_str());
  EXPECT_GT(seen, 0) << scenario.name << ": no failure reached the caller";
}

std::string ScenarioName(const testing::TestParamInfo<size_t> &param) {
  std::string name = kScenarios[param.param].name;
  for (char &c : name)
    if (c == ' ')
      c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FileSweep, testing::Range<size_t>(0, std::size(kScenarios)),
                         ScenarioName);

}  // namespace
