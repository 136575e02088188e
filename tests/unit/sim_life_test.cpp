// The simulated device across a user's process: a relative state path and a change of folder,
// and the handles that resets hand out.
#include <gtest/gtest.h>

#include <stdint.h>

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

namespace fs = std::filesystem;

namespace {

int32_t Serial(int32_t handle) {
  double serial = 0;
  return eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0);
}

uint16_t CodeA(double volts) {
  const Module factory = FactoryModule();
  uint16_t code = 0;
  EXPECT_TRUE(DacCode(volts, factory.cal[0], factory.cal[1], &code));
  return code;
}

class SimLifeTest : public testing::Test {
 protected:
  void TearDown() override {
    fs::current_path(before_);
    SimReset({});
  }
  const fs::path before_ = fs::current_path();
  TempDir dir_;
};

// The module is the file that was opened: a program that changes its current folder (chdir,
// SetCurrentDirectory) afterwards still saves there, under the lock it took there.
TEST_F(SimLifeTest, ARelativeStatePathStaysInTheFolderItWasOpenedIn) {
  const fs::path a = dir_.File("a"), b = dir_.File("b");
  fs::create_directories(a);
  fs::create_directories(b);
  fs::current_path(a);
  ASSERT_EQ(LjtdacSimReset("module.state", nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  ASSERT_EQ(SetDacA(handle, 1.0), 0);

  fs::current_path(b);
  EXPECT_EQ(SetDacA(handle, -3.0), 0);
  Module saved{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile((a / "module.state").string(), &saved, &problem), ModuleResult::kOk)
      << problem.reason;
  EXPECT_EQ(saved.dacA, CodeA(-3.0)) << "the save went to the folder it was opened in";
  EXPECT_TRUE(fs::is_empty(b)) << "nothing is written in the new current folder";
  EXPECT_TRUE(LockHeld((a / "module.state.lock").string()));
}

// Its texts name the path as the program gave it, not the folder it was anchored in.
TEST_F(SimLifeTest, ARelativePathsTextsNameItAsGiven) {
  fs::current_path(dir_.File(""));
  ASSERT_EQ(LjtdacSimReset("no-such-folder/module.state", nullptr), 0);
  int32_t handle = 0;
  const int32_t code = Open(&handle);
  ASSERT_NE(code, 0);
  const std::string text = Text(code);
  EXPECT_NE(text.find("no-such-folder"), std::string::npos) << text;
  const std::string folder = fs::path(dir_.File("x")).parent_path().filename().string();
  EXPECT_EQ(text.find(folder), std::string::npos) << text;
}

// A handle from before a reset is refused as such, whatever the faults: it does not take a
// request that a "NAME#K" count means for the device open now. One never handed out (0 after
// a failed open) still meets the faults first, as the driver's would.
TEST_F(SimLifeTest, AnOldHandleIsRefusedBeforeAnyFault) {
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  int32_t old = 0;
  ASSERT_EQ(OpenConfigured(&old), 0);
  ASSERT_EQ(LjtdacSimReset(nullptr, "dac-a#1=40,serial=4"), 0);
  EXPECT_EQ(SetDacA(old, 1.0), SIM_INVALID_HANDLE);
  EXPECT_EQ(Serial(old), SIM_INVALID_HANDLE);

  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  EXPECT_EQ(SetDacA(old, 1.0), SIM_INVALID_HANDLE);
  EXPECT_EQ(SetDacA(handle, 1.0), 40) << "the first DACA request is still the new device's";
  EXPECT_EQ(SetDacA(handle, 1.0), 0);
  EXPECT_EQ(Serial(handle), 4);
  EXPECT_EQ(Serial(0), 4) << "a handle never handed out";
}

// After 2^31 - 1 resets there is no new handle: an open is refused, and every handle handed
// out stays refused, the first one too.
TEST_F(SimLifeTest, NoHandleIsHandedOutTwice) {
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  int32_t first = 0;
  ASSERT_EQ(OpenConfigured(&first), 0);
  SimSkipHandlesTo(INT32_MAX - 1);
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  int32_t last = 0;
  ASSERT_EQ(OpenConfigured(&last), 0);
  EXPECT_EQ(last, INT32_MAX);
  EXPECT_EQ(Serial(last), 0);
  EXPECT_EQ(Serial(first), SIM_INVALID_HANDLE);

  for (int reset = 0; reset < 3; ++reset) {
    SCOPED_TRACE(reset);
    ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
    int32_t handle = -7;
    EXPECT_EQ(Open(&handle), SIM_NO_DEVICE);
    EXPECT_EQ(handle, -7);
    EXPECT_EQ(Text(SIM_NO_DEVICE),
              "No device found: this process used up every handle (2147483647 resets); a new "
              "process can open the device");
    EXPECT_EQ(Serial(first), SIM_INVALID_HANDLE);
    EXPECT_EQ(Serial(last), SIM_INVALID_HANDLE);
  }
}

}  // namespace
