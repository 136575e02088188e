// The binding's guard on array addresses and its texts, without a driver DLL.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "address_guard.h"
#include "binding_text.h"
#include "labjackud.h"

namespace {

int calls = 0;
intptr_t seen = 0;

int32_t LJ_STDCALL FakePut(int32_t, int32_t, int32_t, double, intptr_t extra) {
  ++calls;
  seen = extra;
  return 0;
}

int32_t LJ_STDCALL FakeGet(int32_t, int32_t, int32_t, double *, intptr_t extra) {
  ++calls;
  seen = extra;
  return 0;
}

std::string Text(int32_t code, unsigned long windowsError, const char *missing = nullptr) {
  char text[ERROR_TEXT_SIZE];
  memset(text, 'x', sizeof text);
  BindingErrorText(code, windowsError, missing, text);
  EXPECT_NE(memchr(text, '\0', sizeof text), nullptr);
  return text;
}

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(AddressGuard, PassesOnlyAddressesThatSurviveTheDriversInt32) {
  if (sizeof(intptr_t) < 8)
    GTEST_SKIP() << "every address of a 32-bit program fits";
  // A refused ePut alone marks 1102 as the binding's own, before any eGet is refused.
  EXPECT_FALSE(AddressWasRefused());
  EXPECT_EQ(GuardedPut(FakePut, 1, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0,
                       static_cast<intptr_t>(0x80000000)),
            1102);
  EXPECT_TRUE(AddressWasRefused());
  const struct {
    int64_t extra;
    bool passes;
  } cases[] = {
      {0, true},                      // the requests that carry no array
      {0x7fffffff, true},             // the last byte below 2 GB
      {-1, true},                     // sign extension gives it back whole
      {INT32_MIN, true},              //
      {0x80000000, false},            // 2 GB: a 64-bit driver would see -2147483648
      {0xfffff000, false},            // just below 4 GB
      {0x100000000, false},           // 4 GB: the driver would see 0
      {0x140000000 + 0x1234, false},  // where an image with the default base sits
      {INT64_MIN, false},
  };
  for (const auto &c : cases) {
    const intptr_t extra = static_cast<intptr_t>(c.extra);
    for (const bool put : {true, false}) {
      calls = 0;
      seen = 0;
      const int32_t code = put ? GuardedPut(FakePut, 1, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0, extra)
                               : GuardedGet(FakeGet, 1, IO_TDAC, CH_TDAC_READ_CAL, nullptr, extra);
      EXPECT_EQ(code, c.passes ? 0 : 1102) << std::hex << c.extra << (put ? " ePut" : " eGet");
      EXPECT_EQ(calls, c.passes ? 1 : 0) << std::hex << c.extra;
      if (c.passes) {
        EXPECT_EQ(seen, extra) << std::hex << c.extra;
      }
    }
  }
  EXPECT_TRUE(AddressWasRefused());
}

// Whichever request is refused first, 1102 is then the binding's to explain. Each process
// starts with nothing refused, so the eGet alone is tried in a process of its own.
TEST(AddressGuardDeathTest, ARefusedGetAloneMarks1102AsTheBindings) {
  if (sizeof(intptr_t) < 8)
    GTEST_SKIP() << "every address of a 32-bit program fits";
  EXPECT_EXIT(
      {
        const bool before = AddressWasRefused();
        const int32_t code = GuardedGet(FakeGet, 1, IO_TDAC, CH_TDAC_READ_CAL, nullptr,
                                        static_cast<intptr_t>(0x80000000));
        exit(!before && code == 1102 && AddressWasRefused() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(BindingText, GivesTheCauseInWindowsWordsAndTheNumber) {
  const std::string notLoaded = Text(1100, 126);
  EXPECT_EQ(notLoaded.rfind("labjackud.dll could not be loaded: ", 0), 0u) << notLoaded;
  EXPECT_TRUE(EndsWith(notLoaded,
                       " (Windows error 126): install the driver, or copy sim\\labjackud.dll "
                       "beside ljtdac.exe to try the simulator"))
      << notLoaded;
  EXPECT_LE(notLoaded.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1));

  const std::string missing = Text(1101, 127, "ErrorToString");
  EXPECT_EQ(missing.rfind("labjackud.dll has no function ErrorToString: ", 0), 0u) << missing;
  EXPECT_TRUE(EndsWith(missing, " (Windows error 127)")) << missing;

  for (const std::string &text : {notLoaded, missing}) {
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(". ("), std::string::npos) << "closing dot kept: " << text;
    EXPECT_EQ(text.find(":  ("), std::string::npos) << text;
  }
}

TEST(BindingText, NamesTheOtherWidthFor193) {
  const std::string text = Text(1100, 193);
  const std::string width = sizeof(void *) == 8 ? "(32-bit), and this program is 64-bit"
                                                : "(64-bit), and this program is 32-bit";
  EXPECT_TRUE(EndsWith(text, " (Windows error 193): the DLL is built for the other width " + width))
      << text;
  EXPECT_EQ(text.find("%1"), std::string::npos) << "insert left in: " << text;
}

TEST(BindingText, CodesWithoutASystemTextOrBeyondTheBuffer) {
  EXPECT_EQ(Text(1100, 987654), "labjackud.dll could not be loaded (Windows error 987654)");
  const std::string longName(300, 'n');
  const std::string cut = Text(1101, 127, longName.c_str());
  EXPECT_LE(cut.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1));
  EXPECT_TRUE(EndsWith(cut, " (Windows error 127)")) << cut;
  EXPECT_EQ(Text(1102, 0), "array address does not fit the driver's 32-bit argument");
  EXPECT_EQ(Text(1001, 0), "Error 1001, with no text: labjackud.dll is not loaded");
}

}  // namespace
