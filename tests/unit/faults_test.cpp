#include <gtest/gtest.h>

#include <string>

#include "ljtdac/labjackud.h"
#include "sim/faults.h"
#include "sim/sim_control.h"

namespace {

TEST(Faults, ParsesEntriesAndPrefersTheNumberedOne) {
  FaultList faults;
  std::string problem;
  ASSERT_TRUE(
      ParseFaults(" dac-a = 5 ,mem-read # 2=-7,\tmem-read=1001, open#1=\t0 ", &faults, &problem))
      << problem;
  int32_t code = 99;
  EXPECT_TRUE(FindFault(faults, Request::kDacA, 3, &code));
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(FindFault(faults, Request::kMemRead, 1, &code));
  EXPECT_EQ(code, 1001);
  EXPECT_TRUE(FindFault(faults, Request::kMemRead, 2, &code));
  EXPECT_EQ(code, -7);
  EXPECT_TRUE(FindFault(faults, Request::kOpen, 1, &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(FindFault(faults, Request::kOpen, 2, &code));
  EXPECT_FALSE(FindFault(faults, Request::kSerial, 1, &code));
  EXPECT_EQ(FormatFaults(faults), "open#1=0,dac-a=5,mem-read=1001,mem-read#2=-7");
}

TEST(Faults, EmptyOrBlankMeansNoFaults) {
  for (const char *text : {"", "  \t "}) {
    FaultList faults;
    faults.entries[FaultKey{Request::kCal, 0}] = FaultEffect::Code(1);
    std::string problem;
    EXPECT_TRUE(ParseFaults(text, &faults, &problem));
    EXPECT_TRUE(faults.empty());
  }
}

// Each malformed list stops the open with 1006, and the text says which entry and why.
TEST(Faults, MalformedListsStopTheOpenNamingTheEntry) {
  const struct {
    const char *text;
    const char *problem;
  } cases[] = {
      {"dac-c=5",
       "entry 1 \"dac-c=5\": unknown request name \"dac-c\" (the names are open, clock-pin, "
       "dac-a, dac-b, cal, serial, mem-read, mem-write)"},
      {"cal=5,,serial=1", "entry 2 \"\": empty entry"},
      {"cal=5,", "entry 2 \"\": empty entry"},
      {"cal", "entry 1 \"cal\": missing \"=CODE\""},
      {"cal=", "entry 1 \"cal=\": CODE must be a 32-bit signed decimal number"},
      {"cal=x1", "CODE must be a 32-bit signed decimal number"},
      {"cal=+1", "CODE must be a 32-bit signed decimal number"},
      {"cal=2147483648", "CODE must be a 32-bit signed decimal number"},
      {"cal=-2147483649", "CODE must be a 32-bit signed decimal number"},
      {"cal 5", "missing \"=CODE\""},
      {"cal=5 5", "CODE must be a 32-bit signed decimal number"},
      {"dac\ra=5", "unknown request name \"dac\\ra\""},
      {"cal#0=5", "K in NAME#K must be a whole number from 1 to 4294967295"},
      {"cal#-1=5", "K in NAME#K must be a whole number"},
      {"cal#=5", "K in NAME#K must be a whole number"},
      {"cal#4294967296=5", "K in NAME#K must be a whole number"},
      {"serial=1,serial=2", "entry 2 \"serial=2\": the same request twice"},
      {"serial#3=1, serial#3=1", "entry 2 \"serial#3=1\": the same request twice"},
  };
  for (const auto &c : cases) {
    SimReset({"", c.text});
    int32_t handle = 0;
    EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 1006) << c.text;
    EXPECT_EQ(handle, 0);
    char text[ERROR_TEXT_SIZE];
    ErrorToString(1006, text);
    const std::string message = text;
    EXPECT_EQ(message.rfind("Invalid fault list: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.text << ": " << message;
  }
  SimReset({});
}

}  // namespace
