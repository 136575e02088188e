// The simulator's reset as a user's test calls it, between cases of one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "lock_probe.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "sim/sim_control.h"
#include "sim_calls.h"
#include "temp_dir.h"

namespace {

uint16_t CodeA(double volts) {
  const Module factory = FactoryModule();
  uint16_t code = 0;
  EXPECT_TRUE(DacCode(volts, factory.cal[0], factory.cal[1], &code));
  return code;
}

Module FileModule(const std::string &path) {
  Module module{};
  FileProblem problem;
  EXPECT_EQ(LoadStateFile(path, &module, &problem), ModuleResult::kOk) << problem.reason;
  return module;
}

class SimResetTest : public testing::Test {
 protected:
  void TearDown() override {
    SimReset({});
  }
  TempDir dir_;
};

TEST_F(SimResetTest, FreesTheModuleAndRefusesEveryOldHandle) {
  const std::string path = dir_.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t first = 0;
  ASSERT_EQ(OpenConfigured(&first), 0);
  ASSERT_EQ(SetDacA(first, 2.0), 0);
  EXPECT_TRUE(LockHeld(LockPathFor(path)));

  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  EXPECT_FALSE(LockHeld(LockPathFor(path))) << "another program may take the module now";
  EXPECT_EQ(FileModule(path).dacA, CodeA(2.0)) << "the file keeps what was saved";
  double serial = 0;
  EXPECT_EQ(eGet(first, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), SIM_INVALID_HANDLE);

  // Open again, in memory now: the old handle stays refused, the module is the factory's.
  int32_t second = 0;
  ASSERT_EQ(OpenConfigured(&second), 0);
  EXPECT_NE(second, first);
  EXPECT_GT(second, 0);
  EXPECT_EQ(eGet(first, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), SIM_INVALID_HANDLE);
  EXPECT_EQ(SetDacA(first, 1.0), SIM_INVALID_HANDLE);
  EXPECT_EQ(OpenDeviceModule(), FactoryModule());
  ASSERT_EQ(eGet(second, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
  EXPECT_EQ(serial, FactoryModule().serial);
  EXPECT_EQ(FileModule(path).dacA, CodeA(2.0)) << "a module in memory writes no file";
}

// Each case of a test run starts from its own module and faults; the counts of "#K" faults
// start again with each reset.
TEST_F(SimResetTest, TakesStateAndFaultsForTheNextOpen) {
  const std::string first = dir_.File("first.state");
  const std::string second = dir_.File("second.state");
  const struct {
    const char *state, *faults, *why;
    int32_t dacA, dacAAgain;  // what setting DACA answers, the first time and the next
    const char *createdAt;    // the state file the open makes, if any
  } cases[] = {
      {first.c_str(), "dac-a=4", "a fault for every DACA request", 4, 4, first.c_str()},
      {second.c_str(), nullptr, "another module, no faults", 0, 0, second.c_str()},
      {"", "", "empty texts: in memory, no faults", 0, 0, nullptr},
      {nullptr, "dac-a#1=40", "only the first DACA request of this reset", 40, 0, nullptr},
      {nullptr, "dac-a#1=40", "the count starts again", 40, 0, nullptr},
      {nullptr, nullptr, "NULLs: in memory, no faults", 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(LjtdacSimReset(c.state, c.faults), 0);
    int32_t handle = 0;
    ASSERT_EQ(OpenConfigured(&handle), 0);
    EXPECT_EQ(SetDacA(handle, 1.0), c.dacA);
    EXPECT_EQ(SetDacA(handle, 1.0), c.dacAAgain);
    if (c.createdAt != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(c.createdAt));
    }
  }
  // Nothing beside the two modules and their locks: a module in memory writes no file.
  size_t files = 0;
  for (auto it = std::filesystem::directory_iterator(std::filesystem::path(first).parent_path());
       it != std::filesystem::directory_iterator(); ++it)
    ++files;
  EXPECT_EQ(files, 4u);
}

// A fault list that does not parse is the test's mistake: the reset says so with the text the
// variable would get, and the open device goes on as it was, with its faults.
TEST_F(SimResetTest, ABadFaultListChangesNothing) {
  SimReset({"", "bogus"});
  int32_t handle = 0;
  ASSERT_EQ(Open(&handle), SIM_BAD_FAULT_LIST);
  const std::string variableText = Text(SIM_BAD_FAULT_LIST);
  ASSERT_EQ(variableText.rfind("Invalid fault list: ", 0), 0u) << variableText;

  const std::string path = dir_.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), "serial=5"), 0);
  ASSERT_EQ(OpenConfigured(&handle), 0);
  EXPECT_EQ(LjtdacSimReset(nullptr, "bogus"), SIM_BAD_FAULT_LIST);
  EXPECT_EQ(Text(SIM_BAD_FAULT_LIST), variableText);

  EXPECT_TRUE(LockHeld(LockPathFor(path)));
  double serial = 0;
  EXPECT_EQ(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 5) << "its faults stay";
  EXPECT_EQ(SetDacA(handle, 3.0), 0);
  EXPECT_EQ(FileModule(path).dacA, CodeA(3.0)) << "and so does its state file";
}

}  // namespace
