// The simulated driver in a process that forks, as a user's program (or Python's
// multiprocessing) may: while another thread is inside a request, and after the open. Also run
// under ThreadSanitizer (tests/posix.cmake).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "lock_probe.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "sim/sim_control.h"
#include "sim_calls.h"
#include "temp_dir.h"

namespace {

constexpr int kHung = -1;

int32_t SetDac(int32_t handle, int32_t channel, double volts) {
  return ePut(handle, IO_TDAC, channel, volts, 0);
}

uint16_t Code(double volts, int output) {
  const Module factory = FactoryModule();
  uint16_t code = 0;
  EXPECT_TRUE(DacCode(volts, factory.cal[2 * output], factory.cal[2 * output + 1], &code));
  return code;
}

// Forks a child that runs body and ends with its result; returns the child's exit status, or
// kHung when it has not ended within timeout (it is then killed).
int InChild(const std::function<int()> &body,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const pid_t child = fork();
  if (child == 0)
    _exit(body());
  if (child < 0)
    return -2;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each bit of a child's exit status: one check that failed there.
int Bit(bool failed, int bit) {
  return failed ? 1 << bit : 0;
}

class SimForkTest : public testing::Test {
 protected:
  void TearDown() override {
    SimReset({});
  }
  TempDir dir_;
};

// A child forked while another thread is inside a request (a save to the state file) finds
// the process lock free: its own reset, open and request return, none hangs.
TEST_F(SimForkTest, AChildForkedDuringARequestInAnotherThreadDoesNotHang) {
  const std::string path = dir_.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread saver([&] {
    for (int n = 0; !stop; ++n) {
      if (SetDac(handle, CH_TDAC_SET_DACA, n % 2 == 0 ? 1.0 : -1.0) != 0)
        ++failures;
      // Lets the fork in between requests: the lock is not handed over in turn, and a fork
      // that waits behind a thread taking it again at once only slows the test (16 s).
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kChildren = 50;
  int hung = 0, failed = 0;
  for (int n = 0; n < kChildren; ++n) {
    const int status = InChild([] {
      if (LjtdacSimReset(nullptr, nullptr) != 0)
        return 1;
      int32_t own = 0;
      return OpenConfigured(&own) == 0 && SetDac(own, CH_TDAC_SET_DACB, 2.0) == 0 ? 0 : 2;
    });
    hung += status == kHung;
    failed += status != kHung && status != 0;
  }
  stop = true;
  saver.join();
  EXPECT_EQ(hung, 0) << "of " << kChildren << " children";
  EXPECT_EQ(failed, 0) << "of " << kChildren << " children";
  EXPECT_EQ(failures, 0);
}

// A child forked after the open is refused the parent's device, with a code that says so,
// and changes nothing of the parent's module; after a reset it opens a device of its own. The
// parent keeps its lock, and its reset lets go of it while the child still lives.
TEST_F(SimForkTest, AForkedChildDoesNotServeItsParentsDevice) {
  const std::string path = dir_.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  ASSERT_EQ(SetDac(handle, CH_TDAC_SET_DACA, 1.0), 0);

  const int status = InChild([&] {
    char text[ERROR_TEXT_SIZE] = "";
    ErrorToString(SIM_FORKED, text);
    double serial = 0;
    int32_t again = 0, own = 0;
    int failed = Bit(SetDac(handle, CH_TDAC_SET_DACB, 4.0) != SIM_FORKED, 0) |
                 Bit(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0) != SIM_FORKED, 1) |
                 Bit(Open(&again) != SIM_FORKED, 2) |
                 Bit(std::strstr(text, "forked") == nullptr, 3);
    // The parent holds the module: the child's own open of it finds it in use.
    failed |= Bit(LjtdacSimReset(path.c_str(), nullptr) != 0, 4) |
              Bit(Open(&own) != SIM_DEVICE_IN_USE, 5);
    failed |= Bit(LjtdacSimReset(nullptr, nullptr) != 0, 6) | Bit(OpenConfigured(&own) != 0, 7) |
              Bit(SetDac(own, CH_TDAC_SET_DACB, 4.0) != 0, 8);
    return failed;
  });
  EXPECT_EQ(status, 0) << "bits of the child's checks that failed";
  EXPECT_TRUE(LockHeld(LockPathFor(path)));
  EXPECT_EQ(SetDac(handle, CH_TDAC_SET_DACA, -3.0), 0);
  Module saved{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile(path, &saved, &problem), ModuleResult::kOk) << problem.reason;
  EXPECT_EQ(saved.dacA, Code(-3.0, 0));
  EXPECT_EQ(saved.dacB, FactoryModule().dacB) << "the child changed nothing";

  // A child that outlives the parent's reset does not keep the module locked.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    char byte = 0;
    (void)!write(ready[1], "r", 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  EXPECT_FALSE(LockHeld(LockPathFor(path))) << "another program may take the module now";
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The parent's trace holds the parent's calls alone: a child's refused requests write nothing
// into it.
TEST_F(SimForkTest, AForkedChildWritesNothingIntoItsParentsTrace) {
  const std::string trace = dir_.File("run.trace");
  LjtdacSimSettings settings{};
  settings.size = sizeof settings;
  settings.tracePath = trace.c_str();
  settings.durable = 1;
  ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenConfigured(&handle), 0);
  const int status = InChild([&] {
    return Bit(SetDac(handle, CH_TDAC_SET_DACB, 4.0) != SIM_FORKED, 0) |
           Bit(SetDac(handle, CH_TDAC_SET_DACB, 4.0) != SIM_FORKED, 1);
  });
  EXPECT_EQ(status, 0) << "bits of the child's checks that failed";
  ASSERT_EQ(SetDac(handle, CH_TDAC_SET_DACA, 1.0), 0);
  const std::string text = ReadAll(trace);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << "the header, the open, the clock pin and DACA:\n" << text;
  EXPECT_EQ(text.find("CH_TDAC_SET_DACB"), std::string::npos) << text;
}

}  // namespace
