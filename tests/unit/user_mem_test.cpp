#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/check.h"
#include "app/random_bytes.h"
#include "app/run.h"
#include "ljtdac/labjackud.h"
#include "sim/sim_control.h"

namespace {

// These are the first draws of the Microsoft C runtime's rand after srand(1); the bytes that the
// stage tests expect rest on them.
TEST(Random, MatchesTheKnownSequence) {
  SeedRandom(1);
  EXPECT_EQ(DrawRandom(), 41);
  EXPECT_EQ(DrawRandom(), 18467);
  EXPECT_EQ(DrawRandom(), 6334);
  EXPECT_EQ(DrawRandom(), 26500);
}

TEST(Random, SameSeedSameDrawsWithinRange) {
  for (uint32_t seed : {0u, 123456u, 0xffffffffu}) {
    int32_t first[100];
    SeedRandom(seed);
    for (int32_t &draw : first) draw = DrawRandom();
    SeedRandom(seed);
    for (int32_t draw : first) {
      const int32_t again = DrawRandom();
      EXPECT_EQ(again, draw);
      EXPECT_TRUE(again >= 0 && again <= 32767);
    }
  }
}

TEST(DrawToByte, EqualsTheIntegerQuotientForEveryDraw) {
  int mismatches = 0;
  for (int32_t draw = 0; draw <= 32767; ++draw) {
    // The division cuts down: 128 * 255 = 32640 gives 0, 129 * 255 = 32895 gives 1, and 255 is
    // reached by 32767 alone.
    const int32_t expected = draw * 255 / 32767;
    if (DrawToByte(draw) != expected) {
      ++mismatches;
      ADD_FAILURE() << "draw " << draw << " gave " << int(DrawToByte(draw)) << ", not " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(DrawToByte(32767), 255);
  EXPECT_EQ(DrawToByte(128), 0);
  EXPECT_EQ(DrawToByte(129), 1);
}

// The stage run against the in-memory module, with the device open and configured.
class UserMemStage : public testing::Test {
 protected:
  std::string Run(const char *faults, const uint8_t *startMem = nullptr) {
    SimReset({"", faults});
    int32_t handle = 0;
    EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 0);
    EXPECT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
    // The starting bytes go in before the counts are reset and the output is captured, so this
    // write shows in neither.
    if (startMem != nullptr) {
      EXPECT_EQ(
          ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, reinterpret_cast<intptr_t>(startMem)),
          0);
    }
    SeedRandom(1);  // draws 41, 18467, 6334, 26500: bytes 0, 143, 49, 206
    ResetRunForTests();
    std::memset(buffer_, 0, sizeof buffer_);
    testing::internal::CaptureStdout();
    RunUserMemStage(handle, buffer_);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    SimReset({});
  }

  // Signed, so a byte above 127 prints below zero: 143 shows as 143 - 256 = -113.
  int8_t buffer_[USER_MEM_SIZE];
};

TEST_F(UserMemStage, WritesFourRandomBytesAndKeepsTheRest) {
  uint8_t start[USER_MEM_SIZE];
  for (int i = 0; i < USER_MEM_SIZE; ++i) start[i] = static_cast<uint8_t>(i + 100);
  start[0] = 0x80;
  start[1] = 0xc8;
  start[2] = 0x7f;
  start[3] = 0x00;
  EXPECT_EQ(Run("", start),
            "Read User Mem [0-3] = -128, -56, 127, 0\n"
            "Write User Mem [0-3] = 0, -113, 49, -50\n"
            "Read User Mem [0-3] = 0, -113, 49, -50\n");
  EXPECT_EQ(ReportedFailures(), 0);
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_CLEAN);
  const Module module = OpenDeviceModule();
  EXPECT_EQ(module.userMem[1], 143);
  EXPECT_EQ(module.userMem[3], 206);
  EXPECT_EQ(std::memcmp(module.userMem.data() + 4, start + 4, USER_MEM_SIZE - 4), 0);
}

TEST_F(UserMemStage, AFailedFirstReadLeavesTheMemoryAlone) {
  // The injected fault writes nothing into the buffer, so the line shows its zeros.
  const std::string out = Run("mem-read#1=7");
  EXPECT_EQ(out.substr(out.find("Read User Mem")),
            "Read User Mem [0-3] = 0, 0, 0, 0\n"
            "User Mem left unchanged: it could not be read\n");
  EXPECT_EQ(out.rfind("Error number = 7\n", 0), 0u);
  EXPECT_EQ(ReportedFailures(), 1);
  EXPECT_EQ(OpenDeviceModule().userMem, FactoryModule().userMem);
}

TEST_F(UserMemStage, AFailedWriteShowsTheOldBytesOnReadBack) {
  const std::string out = Run("mem-write=5");
  EXPECT_NE(out.find("Write User Mem [0-3] = 0, -113, 49, -50\nError number = 5\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n\nRead User Mem [0-3] = -1, -1, -1, -1\n"), std::string::npos) << out;
  EXPECT_EQ(ReportedFailures(), 1);
  EXPECT_EQ(OpenDeviceModule().userMem, FactoryModule().userMem);
}

TEST_F(UserMemStage, ASilentlyLostWriteFailsTheRun) {
  const std::string out = Run("mem-write=0");
  EXPECT_EQ(out,
            "Read User Mem [0-3] = -1, -1, -1, -1\n"
            "Write User Mem [0-3] = 0, -113, 49, -50\n"
            "Read User Mem [0-3] = -1, -1, -1, -1\n");
  EXPECT_EQ(ReportedFailures(), 0);
  // No request returned an error, so the count stays 0; the exit status alone tells that the bytes
  // read back differ from those written.
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_REPORTED);
}

// Both requests claim success and do nothing: what was written never came back, so the line
// shows other bytes than those written, and the run fails.
TEST_F(UserMemStage, AReadBackThatReadsNothingFailsTheRun) {
  const std::string out = Run("mem-write=0,mem-read#2=0");
  // Before the read-back the buffer holds the complement of each written byte, so a read that
  // changes nothing cannot look right: 0 turns to 255, shown as -1, 143 to 255 - 143 = 112, 49 to
  // 206, shown as -50, and 206 to 49.
  EXPECT_EQ(out,
            "Read User Mem [0-3] = -1, -1, -1, -1\n"
            "Write User Mem [0-3] = 0, -113, 49, -50\n"
            "Read User Mem [0-3] = -1, 112, -50, 49\n");
  EXPECT_EQ(ReportedFailures(), 0);
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_REPORTED);
  // Byte 4 was written back as the factory's 0xff, and its complement is 0.
  EXPECT_EQ(buffer_[4], 0) << "every byte differs from the written one, not bytes 0-3 alone";
}

TEST_F(UserMemStage, AFailedReadBackIsReported) {
  const std::string out = Run("mem-read#2=9");
  EXPECT_NE(out.find("Error number = 9\n"), std::string::npos);
  EXPECT_EQ(ReportedFailures(), 1);
  EXPECT_EQ(OpenDeviceModule().userMem[1], 143) << "the write itself landed";
}

}  // namespace
