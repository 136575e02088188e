// Every module that a save or capture writes opens again: a save never writes more than the
// simulator reads, and capture leaves room for what any run makes of the module.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ljtdac/labjackud.h"
#include "module/state_file.h"
#include "sim/sim_control.h"
#include "temp_dir.h"

namespace {

// A module whose file is exactly size bytes, its DAC codes those given: texts of plain letters
// fill it, the last one cut to fit.
Module ModuleOfSize(size_t size, uint16_t dacA, uint16_t dacB) {
  Module module = FactoryModule();
  module.dacA = dacA;
  module.dacB = dacB;
  int32_t code = 2;
  // Each line of a text holds "text CODE \"TEXT\"\n"; the first one makes it version 2,
  // whose first line is as long.
  for (size_t now = FormatState(module).size(); now + 2 * ERROR_TEXT_SIZE < size; ++code) {
    module.texts[code] = std::string(200, 'a');
    now += 5 + std::to_string(code).size() + 4 + 200;
  }
  module.texts[code] = "";
  while (size - FormatState(module).size() >= ERROR_TEXT_SIZE) {
    module.texts[code++] = std::string(200, 'a');
    module.texts[code] = "";
  }
  module.texts[code] = std::string(size - FormatState(module).size(), 'b');
  EXPECT_EQ(FormatState(module).size(), size);
  return module;
}

class StateRoom : public testing::Test {
 protected:
  // Opens the module at path_ and sets DACA to volts; returns the first code that is not 0.
  // The device stays open, so that the code's text can be read.
  int32_t SetDacA(double volts) {
    SimReset({path_, ""});
    int32_t handle = 0;
    int32_t code = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
    if (code == 0)
      code = ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
    if (code == 0)
      code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, volts, 0);
    return code;
  }
  static std::string Text(int32_t code) {
    char text[ERROR_TEXT_SIZE];
    ErrorToString(code, text);
    return text;
  }
  bool Opens() {
    Module module{};
    FileProblem problem;
    return LoadStateFile(path_, &module, &problem) == ModuleResult::kOk;
  }
  void TearDown() override {
    SimReset({});
  }

  TempDir dir_;
  const std::string path_ = dir_.File("m.state");
};

// The file that the simulator reads at most, written by hand with DAC codes of one digit: it
// opens, and a run that would make it larger fails with 1004, naming the size, and leaves it.
TEST_F(StateRoom, ASaveThatWouldPassTheLimitLeavesTheModule) {
  const std::string text = FormatState(ModuleOfSize(kMaxStateFileBytes, 0, 0));
  WriteAll(path_, text);
  ASSERT_TRUE(Opens());
  EXPECT_EQ(SetDacA(1.2), 1004);
  EXPECT_EQ(Text(1004),
            "Device state could not be saved: the module's file would be 65540 "
            "bytes, larger than the 64 KiB that the simulator reads: " +
                path_);
  EXPECT_EQ(ReadAll(path_), text);
  EXPECT_TRUE(Opens());
  const Module factory = FactoryModule();
  EXPECT_EQ(SetDacA((5 - factory.cal[1]) / factory.cal[0]), 0)
      << "a code of one digit still fits: " << Text(1004);
  EXPECT_TRUE(Opens());
}

// Capture writes a module only when the simulator would read it after any run: at exactly
// the reader's limit with codes that cannot grow, as the simulator does, and never one whose
// codes could grow past it.
TEST_F(StateRoom, CaptureTakesTheReadersEdgeWithRoomToGrow) {
  const struct {
    size_t size;
    uint16_t dac;
    bool written, read;  // capture writes it; the simulator reads it as it is
  } cases[] = {
      {kMaxStateFileBytes, 65535, true, true},       {kMaxStateFileBytes, 10000, true, true},
      {kMaxStateFileBytes + 1, 65535, false, false}, {kMaxStateFileBytes, 9999, false, true},
      {kMaxStateFileBytes - 2, 0, false, true},      {kMaxStateFileBytes - 8, 0, true, true},
  };
  for (const auto &c : cases) {
    const Module module = ModuleOfSize(c.size, c.dac, c.dac);
    const std::string wrong = StateProblem(module);
    EXPECT_EQ(wrong.empty(), c.written) << c.size << " " << c.dac << ": " << wrong;
    Module read{};
    std::string problem;
    EXPECT_EQ(ParseState(FormatState(module), &read, &problem), c.read) << c.size << " " << c.dac;
  }
  const Module small = ModuleOfSize(kMaxStateFileBytes, 0, 0);
  EXPECT_EQ(StateProblem(small),
            "the module's file would be 65544 bytes once a run sets its DAC codes (65536 bytes "
            "now), larger than the 64 KiB that the simulator reads (" +
                std::to_string(small.texts.size()) + " driver texts)");
}

// The property: any module that capture accepts, run any number of times, still opens, and
// every run keeps its changes. Modules near the limit, with codes of every length.
TEST_F(StateRoom, EveryCapturedModuleOpensAfterAnyRuns) {
  std::mt19937 random(32);
  const uint16_t codes[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
  int captured = 0, runs = 0;
  for (int module = 0; module < 30; ++module) {
    const size_t size = kMaxStateFileBytes - random() % 12;
    const Module candidate = ModuleOfSize(size, codes[random() % 10], codes[random() % 10]);
    if (!StateProblem(candidate).empty())
      continue;
    ++captured;
    std::filesystem::remove(path_);
    FileProblem problem;
    ASSERT_EQ(CreateStateFile(path_, candidate, Writer::kCapture, &problem), ModuleResult::kOk)
        << problem.reason;
    for (int run = 0; run < 4; ++run, ++runs) {
      SimReset({path_, ""});
      int32_t handle = 0;
      ASSERT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 0) << Text(1003);
      ASSERT_EQ(ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
      // Volts for any code from 0 to 65535, short ones too.
      for (int output = 0; output < 2; ++output) {
        const double code = static_cast<double>(codes[random() % 10]);
        const double volts = (code - candidate.cal[2 * output + 1]) / candidate.cal[2 * output];
        ASSERT_EQ(
            ePut(handle, IO_TDAC, output == 0 ? CH_TDAC_SET_DACA : CH_TDAC_SET_DACB, volts, 0), 0)
            << Text(1004);
      }
      int8_t mem[USER_MEM_SIZE];
      for (int8_t &b : mem) b = static_cast<int8_t>(random());
      ASSERT_EQ(ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, reinterpret_cast<intptr_t>(mem)),
                0)
          << Text(1004);
      SimReset({});
      ASSERT_TRUE(Opens()) << "module " << module << ", run " << run;
    }
  }
  EXPECT_GE(captured, 10) << "too few modules near the limit were written";
  std::printf("%d modules of %zu to %zu bytes captured, %d runs\n", captured,
              kMaxStateFileBytes - 11, kMaxStateFileBytes, runs);
}

}  // namespace
