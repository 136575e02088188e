// The look inside the simulator, its journal, its settings reset and its own trace, as a
// user's test calls them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include "common/text_escape.h"
#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "lock_probe.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "platform/system_calls.h"
#include "sim/sim_control.h"
#include "sim_calls.h"
#include "temp_dir.h"
#include "trace/trace.h"

namespace {

// Builds the expected code from the factory calibration, which holds a slope and an offset for
// each output in turn: output 0 (DACA) uses cal[0] and cal[1], output 1 (DACB) uses cal[2] and
// cal[3]. Pass only 0 or 1, since the index is not checked.
uint16_t Code(double volts, int output) {
  const Module factory = FactoryModule();
  uint16_t code = 0;
  EXPECT_TRUE(DacCode(volts, factory.cal[2 * output], factory.cal[2 * output + 1], &code));
  return code;
}

// The size has to be set before the call, because the simulator checks it before it writes. The
// struct comes back even when expected is an error, so a test can pass SIM_NOT_OPEN and still read
// the request counts.
LjtdacSimModule LookInside(int32_t expected = SIM_OK) {
  LjtdacSimModule module{};
  module.size = sizeof module;
  EXPECT_EQ(LjtdacSimGetModule(&module), expected);
  return module;
}

// Index counts calls from 0 since the last reset, and it keeps counting when old calls drop out of
// the journal. A failed lookup marks the test as failed but still returns the struct, so the
// checks after it run on.
LjtdacSimRequest Request(uint64_t index) {
  LjtdacSimRequest request{};
  request.size = sizeof request;
  EXPECT_EQ(LjtdacSimGetRequest(index, &request), SIM_OK) << "request " << index;
  return request;
}

// Only the pointers are stored here, so the strings behind them must still be alive when
// LjtdacSimResetWith is called. The trace comes second and the faults last, unlike the state and
// faults order of LjtdacSimReset.
LjtdacSimSettings Settings(const char *state = nullptr, const char *trace = nullptr,
                           int32_t durable = 1, const char *faults = nullptr) {
  LjtdacSimSettings settings{};
  settings.size = sizeof settings;
  settings.statePath = state;
  settings.faults = faults;
  settings.tracePath = trace;
  settings.durable = durable;
  return settings;
}

// A null value removes the variable, while an empty string is passed on as a value. The change
// holds for the whole process, so a test has to remove what it set or later tests would see it.
void SetVariable(const char *name, const char *value) {
#ifdef _WIN32
  // This changes the process environment itself but not the C runtime's copy, so getenv would not
  // see the new value; a reader has to ask Windows for it.
  SetEnvironmentVariableA(name, value);
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// The calls of the first of names that the file layer has made since the last reset.
unsigned CallsOf(std::vector<const char *> names) {
  // The outer loop walks the table, so the answer is the count of one entry, the first in table
  // order that bears one of the names. Counts are not added up.
  size_t count = 0;
  const SystemCall *table = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i)
    for (const char *name : names)
      if (std::strcmp(table[i].name, name) == 0)
        return table[i].calls;
  // An unknown name has to fail the test here: the 0 returned below would otherwise pass for a
  // fast save that flushed nothing.
  ADD_FAILURE() << "no such call: " << names[0];
  return 0;
}

// TearDown runs before the members are destroyed, so the simulator has let go of its state file,
// lock and trace by the time dir_ goes. Injected failures are cleared first, so they cannot hit
// the reset that follows.
class SimLookTest : public testing::Test {
 protected:
  void TearDown() override {
    ResetSystemCalls();
    SimReset({});
  }
  TempDir dir_;
};

TEST_F(SimLookTest, TheModuleIsWhatTheProgramLeft) {
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  // Before the open: nothing to look at, but the count of calls is there.
  char text[ERROR_TEXT_SIZE];
  // Asking for a text is a journalled call too, even with no device open, which is why the count
  // below is 1 and not 0.
  ErrorToString(SIM_OK, text);
  LjtdacSimModule closed = LookInside(SIM_NOT_OPEN);
  EXPECT_EQ(closed.open, 0);
  EXPECT_EQ(closed.requests, 1u);
  EXPECT_EQ(closed.dacCode[0], 0);
  EXPECT_EQ(closed.serial, 0u);
  EXPECT_EQ(closed.dacVolts[0], 0.0);

  int32_t handle = 0;
  // Plain Open rather than OpenConfigured, so that the state before the clock pin is configured
  // can be seen: pin -1, and NaN for volts nobody has asked for yet, though the codes are already
  // the factory's.
  ASSERT_EQ(Open(&handle), 0);
  LjtdacSimModule opened = LookInside();
  EXPECT_EQ(opened.configuredPin, -1) << "the program has not told the driver";
  EXPECT_TRUE(std::isnan(opened.dacVolts[0]) && std::isnan(opened.dacVolts[1]));
  const Module factory = FactoryModule();
  EXPECT_EQ(opened.dacCode[1], factory.dacB);

  ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 2.5, 0), 0);
  std::array<uint8_t, USER_MEM_SIZE> block;
  // The largest value is 63 * 3 = 189, which fits a byte, so no two bytes of the block are equal
  // and a shifted or swapped copy would show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, reinterpret_cast<intptr_t>(&block)),
            0);
  // Out of range: asked for, though the module keeps its code.
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, 99.0, 0), SIM_OUT_OF_RANGE);

  const LjtdacSimModule module = LookInside();
  EXPECT_EQ(module.open, 1);
  EXPECT_EQ(module.dacCode[0], Code(2.5, 0));
  EXPECT_EQ(module.dacCode[0], 40978) << "round(2.5 * 3269.4 + 32804.6)";
  EXPECT_EQ(module.dacCode[1], factory.dacB);
  // The volts are those last asked for, not worked back from the code. So DACA reads exactly 2.5
  // despite the rounding, and DACB reads the refused 99.0 while its code is still the factory's.
  EXPECT_EQ(module.dacVolts[0], 2.5);
  EXPECT_EQ(module.dacVolts[1], 99.0);
  for (int i = 0; i < CAL_CONSTANTS; ++i) EXPECT_EQ(module.calibration[i], factory.cal[i]);
  EXPECT_EQ(module.serial, factory.serial);
  EXPECT_EQ(module.modulePin, factory.modulePin);
  EXPECT_EQ(module.configuredPin, 0);
  EXPECT_EQ(0, std::memcmp(module.userMem, block.data(), USER_MEM_SIZE));
  // The two earlier looks are not in this count: looking inside the simulator is not journalled,
  // so a test can do it anywhere without shifting the indexes.
  EXPECT_EQ(module.requests, 6u) << "the text, the open and four requests";
  EXPECT_EQ(module.journalFirst, 0u);
  EXPECT_EQ(LjtdacSimRequestCount(), 6u);
}

// A struct's size is the caller's: too small is refused untouched, larger has its rest zeroed.
TEST_F(SimLookTest, SizesAndPointersAreChecked) {
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  EXPECT_EQ(LjtdacSimGetModule(nullptr), SIM_MISSING_POINTER);
  EXPECT_EQ(LjtdacSimGetRequest(0, nullptr), SIM_MISSING_POINTER);
  EXPECT_EQ(LjtdacSimResetWith(nullptr), SIM_MISSING_POINTER);

  struct {
    LjtdacSimModule module;
    uint8_t more[24];
  } large;
  // The fill is neither zero nor a likely result, so bytes that the call zeroes can be told from
  // bytes it never touched.
  std::memset(&large, 0xab, sizeof large);
  large.module.size = sizeof large;
  ASSERT_EQ(LjtdacSimGetModule(&large.module), SIM_OK);
  EXPECT_EQ(large.module.size, sizeof large) << "the size stays the caller's";
  EXPECT_EQ(large.module.open, 1);
  for (uint8_t b : large.more) EXPECT_EQ(b, 0);

  LjtdacSimModule small;
  std::memset(&small, 0xab, sizeof small);
  // One byte short is the tightest case: a check that only caught much smaller sizes would let
  // this one through.
  small.size = sizeof small - 1;
  EXPECT_EQ(LjtdacSimGetModule(&small), SIM_STRUCT_TOO_SMALL);
  // All four bytes of open still hold the 0xab fill, so the refusal came before the first write to
  // it.
  EXPECT_EQ(small.open, static_cast<int32_t>(0xabababab)) << "nothing is written";

  struct {
    LjtdacSimRequest request;
    uint8_t more[8];
  } largeRequest;
  std::memset(&largeRequest, 0xab, sizeof largeRequest);
  largeRequest.request.size = sizeof largeRequest;
  // Index 0 is the open made by OpenConfigured above, hence function 1.
  ASSERT_EQ(LjtdacSimGetRequest(0, &largeRequest.request), SIM_OK);
  EXPECT_EQ(largeRequest.request.function, 1);
  for (uint8_t b : largeRequest.more) EXPECT_EQ(b, 0);
  LjtdacSimRequest smallRequest{};
  smallRequest.size = 8;
  EXPECT_EQ(LjtdacSimGetRequest(0, &smallRequest), SIM_STRUCT_TOO_SMALL);
  LjtdacSimSettings smallSettings = Settings();
  smallSettings.size = 4;
  EXPECT_EQ(LjtdacSimResetWith(&smallSettings), SIM_STRUCT_TOO_SMALL);
  EXPECT_EQ(LookInside().open, 1) << "a refused reset changes nothing";

  LjtdacSimRequest beyond{};
  beyond.size = sizeof beyond;
  // The count is one past the last valid index. UINT64_MAX is tried as well because a bounds check
  // that adds 1 to the index would wrap to 0 and accept it.
  EXPECT_EQ(LjtdacSimGetRequest(LjtdacSimRequestCount(), &beyond), SIM_NOT_IN_JOURNAL);
  EXPECT_EQ(LjtdacSimGetRequest(UINT64_MAX, &beyond), SIM_NOT_IN_JOURNAL);
  // rfind with position 0 matches only at the start of the text, so npos means that the code has a
  // text of its own and not the one for unknown codes.
  for (int32_t code : {SIM_NOT_OPEN, SIM_NOT_IN_JOURNAL, SIM_STRUCT_TOO_SMALL})
    EXPECT_EQ(Text(code).rfind("Unknown", 0), std::string::npos) << code << ": " << Text(code);
}

// Every call in order, with its arguments, its code, and an array request's bytes.
TEST_F(SimLookTest, TheJournalHoldsEachCallInOrder) {
  // The fault hits only the first serial number request with code 40, so the same request appears
  // in the journal once injected and once served.
  ASSERT_EQ(LjtdacSimReset(nullptr, "serial#1=40"), 0);
  int32_t handle = 0;
  ASSERT_EQ(Open(&handle), 0);
  ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, -1.5, 0), 0);
  // A failed request leaves the caller's value alone. The 7 is therefore both valueIn and valueOut
  // of the first serial request, and valueIn again for the second, which then replaces it with the
  // serial number.
  double serial = 7;
  ASSERT_EQ(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 40);
  ASSERT_EQ(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
  std::array<double, CAL_CONSTANTS> cal{};
  ASSERT_EQ(eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, nullptr, reinterpret_cast<intptr_t>(&cal)), 0);
  std::array<uint8_t, USER_MEM_SIZE> mem;
  mem.fill(0x5a);
  // A handle that was never handed out. The request is refused, yet it is journalled with its 64
  // array bytes.
  ASSERT_EQ(
      eGet(handle + 1, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, reinterpret_cast<intptr_t>(&mem)),
      SIM_INVALID_HANDLE);
  char text[ERROR_TEXT_SIZE];
  ErrorToString(SIM_INVALID_HANDLE, text);

  const double none = NAN;
  // Functions are numbered 1 for the open, 2 for ePut, 3 for eGet and 4 for ErrorToString. NaN
  // stands for a value that the call does not have, the open's valueOut is the handle it gave, and
  // the text call's code is the one it was asked about.
  const struct {
    int32_t function, handle, ioType, channel;
    double valueIn, valueOut;
    int32_t code, injected, arrayBytes;
  } expected[] = {
      {1, 0, LJ_DEVICE_TYPE, LJ_CONNECTION_USB, none, static_cast<double>(handle), 0, 0, 0},
      {2, handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, none, 0, 0, 0},
      {2, handle, IO_TDAC, CH_TDAC_SET_DACB, -1.5, none, 0, 0, 0},
      {3, handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, 7.0, 7.0, 40, 1, 0},
      {3, handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, 7.0, static_cast<double>(FactoryModule().serial),
       0, 0, 0},
      {3, handle, IO_TDAC, CH_TDAC_READ_CAL, none, none, 0, 0, 32},
      {3, handle + 1, IO_TDAC, CH_TDAC_READ_USER_MEM, none, none, SIM_INVALID_HANDLE, 0, 64},
      {4, 0, 0, 0, none, none, SIM_INVALID_HANDLE, 0, 0},
  };
  // This must be an assert: with fewer calls in the journal, the loop would compare rows with
  // requests that do not exist.
  ASSERT_EQ(LjtdacSimRequestCount(), std::size(expected));
  // NaN never equals itself, so a plain == would fail each row that expects no value. A number
  // against NaN still counts as different.
  auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    const auto &e = expected[i];
    const LjtdacSimRequest got = Request(i);
    EXPECT_EQ(got.size, sizeof got);
    EXPECT_EQ(got.function, e.function);
    EXPECT_EQ(got.handle, e.handle);
    EXPECT_EQ(got.ioType, e.ioType);
    EXPECT_EQ(got.channel, e.channel);
    EXPECT_TRUE(same(got.valueIn, e.valueIn)) << got.valueIn;
    EXPECT_TRUE(same(got.valueOut, e.valueOut)) << got.valueOut;
    EXPECT_EQ(got.code, e.code);
    EXPECT_EQ(got.injected, e.injected);
    EXPECT_EQ(got.arrayBytes, e.arrayBytes);
    EXPECT_EQ(got.delayMs, 0u);
  }
  // The calibration's bytes as the array went in and came back; a refused read leaves them.
  const LjtdacSimRequest read = Request(5);
  // The array went in zero-initialised and came back as four doubles of 8 bytes, 32 in all. The
  // loop below checks that the rest of the 64-byte field is zero and not left over from another
  // call.
  EXPECT_EQ(0, std::memcmp(read.before, std::array<uint8_t, 32>{}.data(), 32));
  EXPECT_EQ(0, std::memcmp(read.after, FactoryModule().cal.data(), 32));
  for (size_t i = 32; i < USER_MEM_SIZE; ++i) EXPECT_EQ(read.after[i], 0) << i;
  const LjtdacSimRequest refused = Request(6);
  EXPECT_EQ(0, std::memcmp(refused.before, mem.data(), USER_MEM_SIZE));
  EXPECT_EQ(0, std::memcmp(refused.after, mem.data(), USER_MEM_SIZE));

  // A reset empties it.
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  // Indexes start again at 0 with the reset, so an index kept from before it would name a
  // different call or none.
  EXPECT_EQ(LjtdacSimRequestCount(), 0u);
  LjtdacSimRequest gone{};
  gone.size = sizeof gone;
  EXPECT_EQ(LjtdacSimGetRequest(0, &gone), SIM_NOT_IN_JOURNAL);
}

// Past LJTDAC_SIM_JOURNAL_SIZE the oldest calls fall out, and the module says which is first.
TEST_F(SimLookTest, TheOldestCallsFallOutOfTheJournal) {
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  // With 10 calls more than the journal holds, indexes 0 to 9 drop out and total - 10 is left, so
  // the first index still there is 10.
  const uint64_t total = LJTDAC_SIM_JOURNAL_SIZE + 10;
  // Refused requests, numbered by their value: no device is open.
  for (uint64_t n = 0; n < total; ++n)
    ePut(1, IO_TDAC, CH_TDAC_SET_DACA, static_cast<double>(n), 0);
  EXPECT_EQ(LjtdacSimRequestCount(), total);
  // The look answers SIM_NOT_OPEN but fills in the counts all the same, so the journal can be read
  // without a device.
  const LjtdacSimModule module = LookInside(SIM_NOT_OPEN);
  EXPECT_EQ(module.requests, total);
  EXPECT_EQ(module.journalFirst, 10u);
  LjtdacSimRequest request{};
  request.size = sizeof request;
  EXPECT_EQ(LjtdacSimGetRequest(0, &request), SIM_NOT_IN_JOURNAL);
  EXPECT_EQ(LjtdacSimGetRequest(9, &request), SIM_NOT_IN_JOURNAL);
  // These are the oldest call kept, one beyond the journal's size and the newest. The loop above
  // counted from 0 straight after the reset, so each call's value equals its index.
  for (uint64_t index : {uint64_t{10}, uint64_t{LJTDAC_SIM_JOURNAL_SIZE}, total - 1})
    EXPECT_EQ(Request(index).valueIn, static_cast<double>(index));
}

// A reset's settings that make no sense are refused, and the device open stays as it was.
TEST_F(SimLookTest, ABadSettingChangesNothing) {
  const std::string path = dir_.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  // Taken after the open, so that the difference checked below covers only what follows. The two
  // refused resets add nothing to it and do not empty the journal.
  const uint64_t before = LjtdacSimRequestCount();

  const LjtdacSimSettings durable = Settings(nullptr, nullptr, 2);
  EXPECT_EQ(LjtdacSimResetWith(&durable), SIM_BAD_SETTING);
  EXPECT_EQ(Text(SIM_BAD_SETTING), "Invalid simulator setting: durable is 2, not 0 or 1");
  // A fault list that does not parse has its own code, apart from SIM_BAD_SETTING, and is refused
  // just as early, before the open device is touched.
  const LjtdacSimSettings faults = Settings(nullptr, nullptr, 0, "dac-a=x");
  EXPECT_EQ(LjtdacSimResetWith(&faults), SIM_BAD_FAULT_LIST);
  EXPECT_EQ(Text(SIM_BAD_FAULT_LIST).rfind("Invalid fault list: ", 0), 0u);

  EXPECT_TRUE(LockHeld(LockPathFor(path)));
  EXPECT_EQ(LjtdacSimRequestCount(), before + 2) << "the journal goes on: the two texts";
  EXPECT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0), 0);
  EXPECT_EQ(LookInside().dacCode[0], Code(1.0, 0));
}

// The variables are read at the first open, whatever was called before it; a bad
// LJTDAC_SIM_DURABLE is refused there, naming it and its value.
TEST_F(SimLookTest, TheVariablesAreReadAtTheFirstOpen) {
  const std::string path = dir_.File("module.state");
  // From here until the next open the settings come from the environment. The text is asked for
  // while the variable is absent and the variable is set only then; had the text call read it
  // already, the open would give a module in memory and the file would not exist.
  SimResetToEnvironment();
  SetVariable("LJTDAC_SIM_STATE", nullptr);
  EXPECT_EQ(Text(SIM_STATE_UNREADABLE), "Device state is unreadable");
  SetVariable("LJTDAC_SIM_STATE", path.c_str());
  int32_t handle = 0;
  EXPECT_EQ(OpenConfigured(&handle), 0);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the file is the module's";
  EXPECT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0), 0);
  Module saved{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile(path, &saved, &problem), ModuleResult::kOk) << problem.reason;
  EXPECT_EQ(saved.dacA, Code(1.0, 0));
  // Removed before the cases below, so that their opens use a module in memory and turn only on
  // LJTDAC_SIM_DURABLE.
  SetVariable("LJTDAC_SIM_STATE", nullptr);

  const struct {
    const char *value;
    int32_t code;
  } cases[] = {{"0", SIM_OK},
               {"1", SIM_OK},
               {"", SIM_OK},
               {"yes", SIM_BAD_SETTING},
               {" 1", SIM_BAD_SETTING},
               {"\x1b[2J", SIM_BAD_SETTING}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // Needed in each round: the variables are read at the first open after a reset, so without it
    // a later value would not be looked at. An empty value counts as not set, and " 1" is refused
    // because blanks are not trimmed.
    SimResetToEnvironment();
    SetVariable("LJTDAC_SIM_DURABLE", c.value);
    EXPECT_EQ(Open(&handle), c.code);
    if (c.code == SIM_BAD_SETTING) {
      EXPECT_EQ(Text(SIM_BAD_SETTING), "Invalid simulator setting: LJTDAC_SIM_DURABLE is " +
                                           Quoted(c.value) + ", not 0 or 1");
      EXPECT_EQ(LookInside(SIM_NOT_OPEN).open, 0);
    }
  }
  SetVariable("LJTDAC_SIM_DURABLE", nullptr);
}

// The fast save flushes nothing, and leaves a file that opens again; the durable one flushes.
TEST_F(SimLookTest, AFastSaveFlushesNothingAndOpensAgain) {
  for (const int32_t durable : {1, 0}) {
    SCOPED_TRACE(durable);
    // Each round has its own file, so the fast round cannot find the one that the durable round
    // saved.
    const std::string path = dir_.File("module-" + std::to_string(durable) + ".state");
    const LjtdacSimSettings settings = Settings(path.c_str(), nullptr, durable);
    ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
    int32_t handle = 0;
    ASSERT_EQ(OpenConfigured(&handle), 0);
    // The open may make calls of its own, so the counts are cleared after it and cover just the
    // one save below.
    ResetSystemCalls();
    ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, -2.0, 0), 0);
    // One name is the POSIX flush and the other the Windows one; the table is searched for both so
    // that the test runs on either.
    const unsigned flushes = CallsOf({"fsync", "FlushFileBuffers"});
    if (durable)
      EXPECT_GE(flushes, 1u);
    else
      EXPECT_EQ(flushes, 0u);
    // The reset drops the module held in memory, so the code checked below can only have come from
    // the file.
    ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
    ASSERT_EQ(OpenConfigured(&handle), 0);
    EXPECT_EQ(LookInside().dacCode[1], Code(-2.0, 1)) << "the file opens again, with the change";
  }
}

// A trace that does not parse fails the test, but the calls are still returned, so check the size
// before indexing into them.
std::vector<TraceCall> ReadTrace(const std::string &path) {
  std::vector<TraceCall> calls;
  std::string problem;
  EXPECT_TRUE(ParseTrace(ReadAll(path), &calls, &problem)) << problem;
  return calls;
}

// The trace holds the calls from the first open on, as the recorder writes them; the journal
// and the trace agree.
TEST_F(SimLookTest, TheTraceHoldsTheCallsInTheRecordersFormat) {
  const std::string trace = dir_.File("run.trace");
  const LjtdacSimSettings settings = Settings(nullptr, trace.c_str(), 0);
  ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
  EXPECT_FALSE(std::filesystem::exists(trace)) << "made at the open, not at the reset";
  char text[ERROR_TEXT_SIZE];
  ErrorToString(SIM_OK, text);  // before the open: in the journal, not the trace
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  std::array<uint8_t, USER_MEM_SIZE> mem;
  mem.fill(0x11);
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, reinterpret_cast<intptr_t>(&mem)), 0);
  double serial = 0;
  ASSERT_EQ(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
  ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 50.0, 0), SIM_OUT_OF_RANGE);
  ErrorToString(SIM_OUT_OF_RANGE, text);

  const std::vector<TraceCall> calls = ReadTrace(trace);
  // The six are the open, the clock pin, the user memory, the serial number, the refused DACA and
  // the text. The journal has one more, the text asked for before the open.
  ASSERT_EQ(calls.size(), 6u);
  ASSERT_EQ(LjtdacSimRequestCount(), 7u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // Journal index 0 is that early text, so trace entry i matches journal index i + 1. Trace
    // numbers start at 1, which makes them equal to the index here.
    const LjtdacSimRequest request = Request(i + 1);
    EXPECT_EQ(calls[i].number, i + 1);
    // The trace counts its functions from 0 and the journal from 1, hence the added 1.
    EXPECT_EQ(static_cast<int32_t>(calls[i].function) + 1, request.function);
    if (request.function == 2 || request.function == 3) {
      EXPECT_EQ(calls[i].code, request.code);
      EXPECT_EQ(calls[i].channel, request.channel);
    }
  }
  EXPECT_EQ(calls[0].handleOut, handle);
  EXPECT_EQ(calls[2].before, std::string(USER_MEM_SIZE, '\x11'));
  EXPECT_EQ(calls[3].valueOut, FactoryModule().serial);
  EXPECT_EQ(calls[5].text, "Value out of range");

  // A reset closes it; a new one never replaces it, and the open says so with the file.
  ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
  // Read after the reset has closed the trace, so it is the complete file to compare with once the
  // open has been refused.
  const std::string whole = ReadAll(trace);
  EXPECT_EQ(Open(&handle), SIM_TRACE_NOT_WRITTEN);
  EXPECT_EQ(Text(SIM_TRACE_NOT_WRITTEN),
            "Simulator trace could not be written: the trace file already exists, and is left "
            "as it was: " +
                ShownPath(trace));
  EXPECT_EQ(ReadAll(trace), whole);
  EXPECT_EQ(LookInside(SIM_NOT_OPEN).open, 0);

  const std::string nowhere = dir_.File("no-such-folder/run.trace");
  const LjtdacSimSettings missing = Settings(nullptr, nowhere.c_str());
  // The reset accepts a path whose folder does not exist, because the file is only created at the
  // open, and that is where the error appears.
  ASSERT_EQ(LjtdacSimResetWith(&missing), 0);
  EXPECT_EQ(Open(&handle), SIM_TRACE_NOT_WRITTEN);
  const std::string said = Text(SIM_TRACE_NOT_WRITTEN);
  // Only the start is compared, as the rest holds the path and the system's own reason, which
  // differs between platforms.
  EXPECT_EQ(said.rfind("Simulator trace could not be written: cannot create the trace file: ", 0),
            0u)
      << said;
  EXPECT_NE(said.find("run.trace"), std::string::npos) << said;
}

// A line that cannot be written ends the trace at its last whole line, and the request that
// it was for (served all the same) returns 1012.
TEST_F(SimLookTest, ATraceThatCannotBeWrittenEndsWholeAndSaysSo) {
  const std::string trace = dir_.File("run.trace");
  const LjtdacSimSettings settings = Settings(nullptr, trace.c_str());
  ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  // Clears the counts, so that the first write from here on is the one that fails. The module is
  // in memory and writes no file, so that write is the trace line of the DACA request.
  ResetSystemCalls();
  // The result says whether the call exists on this platform, so the Windows name is tried only
  // when the POSIX one is not there.
  const bool posix = FailSystemCall("write", 1, 5 /* EIO */);
  ASSERT_TRUE(posix || FailSystemCall("WriteFile", 1, 31 /* ERROR_GEN_FAILURE */));
  EXPECT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0), SIM_TRACE_NOT_WRITTEN);
  ResetSystemCalls();
  EXPECT_EQ(LookInside().dacCode[0], Code(1.0, 0)) << "the request was served";
  // The journal holds the code that the program got, not the success of the request underneath.
  // This look has to come before the text below, which would become the last call itself.
  EXPECT_EQ(Request(LjtdacSimRequestCount() - 1).code, SIM_TRACE_NOT_WRITTEN);
  const std::string said = Text(SIM_TRACE_NOT_WRITTEN);
  EXPECT_EQ(said.rfind("Simulator trace could not be written: the trace ends after call 2: "
                       "cannot write call 3: ",
                       0),
            0u)
      << said;
  // The trace stays ended after the error, so this request succeeds but is not written. The file
  // keeps its two whole calls, the open and the clock pin, and still parses.
  EXPECT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, 1.0, 0), 0) << "told once";
  EXPECT_EQ(ReadTrace(trace).size(), 2u);
}

}  // namespace
