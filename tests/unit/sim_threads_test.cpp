// The simulated driver called from several threads at once, as a user's program may. Also run
// under ThreadSanitizer (tests/posix.cmake).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "lock_probe.h"
#include "module/dac_code.h"
#include "module/state_file.h"
#include "sim/sim_control.h"
#include "temp_dir.h"

namespace {

constexpr int kRequests = 2000;  // per thread and output
constexpr int kWriteEvery = 50;  // a memory write after every so many DAC requests

using Block = std::array<uint8_t, USER_MEM_SIZE>;

// The n-th block that a thread writes: every byte tells the thread and n, so that a block
// made of two writes shows.
Block BlockOf(uint8_t thread, int n) {
  Block block;
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(thread * 0x40 + (n + static_cast<int>(i)) % 0x40);
  return block;
}

bool IsWholeBlock(const Block &block) {
  if (block == FactoryModule().userMem)
    return true;
  const uint8_t thread = block[0] / 0x40;
  const int n = block[0] % 0x40;
  return block == BlockOf(thread, n);
}

double VoltsOf(int n) {
  return -5.0 + 0.004 * n;
}

struct Outcome {
  int failures = 0;  // requests that did not return 0
  int mixed = 0;     // memory reads that were no whole block
};

// Sets one output kRequests times and writes the memory now and then.
void Writer(int32_t handle, int32_t channel, uint8_t thread, Outcome *outcome) {
  for (int n = 0; n < kRequests; ++n) {
    if (ePut(handle, IO_TDAC, channel, VoltsOf(n), 0) != 0)
      ++outcome->failures;
    if (n % kWriteEvery == 0 || n == kRequests - 1) {
      Block block = BlockOf(thread, n);
      if (ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, reinterpret_cast<intptr_t>(&block)) != 0)
        ++outcome->failures;
    }
  }
}

// Reads the memory, the calibration and an error text until told to stop.
void Reader(int32_t handle, const std::atomic<bool> *stop, Outcome *outcome) {
  while (!stop->load()) {
    Block block{};
    std::array<double, CAL_CONSTANTS> cal{};
    char text[ERROR_TEXT_SIZE];
    if (eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, reinterpret_cast<intptr_t>(&block)) !=
            0 ||
        eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, nullptr, reinterpret_cast<intptr_t>(&cal)) != 0)
      ++outcome->failures;
    if (!IsWholeBlock(block))
      ++outcome->mixed;
    ErrorToString(SIM_OUT_OF_RANGE, text);
  }
}

TEST(SimThreads, TwoThreadsLoseNothing) {
  TempDir dir;
  const std::string path = dir.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 0);
  ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);

  Outcome a, b, reads;
  std::atomic<bool> stop{false};
  std::thread reader(Reader, handle, &stop, &reads);
  std::thread writerA(Writer, handle, CH_TDAC_SET_DACA, 1, &a);
  std::thread writerB(Writer, handle, CH_TDAC_SET_DACB, 2, &b);
  writerA.join();
  writerB.join();
  stop = true;
  reader.join();
  EXPECT_EQ(a.failures + b.failures + reads.failures, 0);
  EXPECT_EQ(reads.mixed, 0);

  const Module factory = FactoryModule();
  uint16_t lastA = 0, lastB = 0;
  ASSERT_TRUE(DacCode(VoltsOf(kRequests - 1), factory.cal[0], factory.cal[1], &lastA));
  ASSERT_TRUE(DacCode(VoltsOf(kRequests - 1), factory.cal[2], factory.cal[3], &lastB));
  const Module held = OpenDeviceModule();
  EXPECT_EQ(held.dacA, lastA);
  EXPECT_EQ(held.dacB, lastB);
  const Block memory = held.userMem;
  EXPECT_TRUE(memory == BlockOf(1, kRequests - 1) || memory == BlockOf(2, kRequests - 1));

  Module saved{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile(path, &saved, &problem), ModuleResult::kOk) << problem.reason;
  EXPECT_EQ(saved, held);
  SimReset({});
}

// A reset from one thread while another sets an output: the request under way and its save
// finish first, and from the reset on the old handle is refused, never half served.
TEST(SimThreads, AResetWaitsForTheRequestUnderWay) {
  TempDir dir;
  const std::string path = dir.File("module.state");
  ASSERT_EQ(LjtdacSimReset(path.c_str(), nullptr), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 0);
  ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);

  std::atomic<int> served{0};
  std::vector<int32_t> codes;
  std::thread setter([&] {
    // Until a few requests after the first refused one. A lock need not be fair, so the reset
    // may wait for many requests; the yield between two of them keeps that short on a busy
    // machine, and the request under way is served whole all the same.
    for (int n = 0, refused = 0; n < 100 * kRequests && refused < 10; ++n) {
      const int32_t code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, VoltsOf(n % kRequests), 0);
      if (codes.empty() || codes.back() != code)
        codes.push_back(code);
      if (code == 0)
        ++served;
      else
        ++refused;
      std::this_thread::yield();
    }
  });
  while (served.load() < 100) std::this_thread::yield();
  ASSERT_EQ(LjtdacSimReset(nullptr, nullptr), 0);
  setter.join();

  EXPECT_EQ(codes, (std::vector<int32_t>{0, SIM_INVALID_HANDLE}));
  EXPECT_FALSE(LockHeld(LockPathFor(path)));
  Module saved{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile(path, &saved, &problem), ModuleResult::kOk) << problem.reason;
  uint16_t last = 0;
  const Module factory = FactoryModule();
  ASSERT_TRUE(
      DacCode(VoltsOf((served.load() - 1) % kRequests), factory.cal[0], factory.cal[1], &last));
  EXPECT_EQ(saved.dacA, last) << "the file holds the last request served";
  SimReset({});
}

// The look inside and the journal from a thread of their own while two others set the outputs
// with a state file and a trace: each look sees a whole request, the journal's count never
// goes back, and the journal ends with every request in it, the trace with a line for each.
TEST(SimThreads, TheLookInsideSeesWholeRequests) {
  TempDir dir;
  const std::string path = dir.File("module.state");
  const std::string trace = dir.File("run.trace");
  LjtdacSimSettings settings{};
  settings.size = sizeof settings;
  settings.statePath = path.c_str();
  settings.tracePath = trace.c_str();
  settings.durable = 0;
  ASSERT_EQ(LjtdacSimResetWith(&settings), 0);
  int32_t handle = 0;
  ASSERT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 0);
  ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);

  Outcome a, b;
  std::atomic<bool> stop{false};
  int looks = 0, wrong = 0;
  std::thread looker([&] {
    uint64_t last = 0;
    while (!stop.load()) {
      LjtdacSimModule module{};
      module.size = sizeof module;
      LjtdacSimRequest request{};
      request.size = sizeof request;
      const uint64_t count = LjtdacSimRequestCount();
      if (LjtdacSimGetModule(&module) != 0 || module.requests < count || count < last ||
          LjtdacSimGetRequest(count - 1, &request) != 0 || request.function != 2)
        ++wrong;
      last = count;
      ++looks;
    }
  });
  std::thread writerA(Writer, handle, CH_TDAC_SET_DACA, 1, &a);
  std::thread writerB(Writer, handle, CH_TDAC_SET_DACB, 2, &b);
  writerA.join();
  writerB.join();
  stop = true;
  looker.join();
  EXPECT_EQ(a.failures + b.failures, 0);
  EXPECT_EQ(wrong, 0) << "of " << looks << " looks";
  const uint64_t requests = 2 + 2 * (kRequests + kRequests / kWriteEvery + 1);
  EXPECT_EQ(LjtdacSimRequestCount(), requests);
  SimReset({});
  size_t lines = 0;
  for (char c : ReadAll(trace)) lines += c == '\n';
  EXPECT_EQ(lines, 1 + requests) << "the header and a line for each request";
}

}  // namespace
