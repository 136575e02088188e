// Windows' texts as the programs show them: an insert of the system's (%1) never shows as it is.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_text.h"

namespace {

// ERROR_BAD_EXE_FORMAT's text has an insert for the file: "Bad EXE format for %1" under Wine,
// "%1 is not a valid Win32 application" on Windows.
TEST(WindowsErrorText, FillsTheSystemsInsertWithTheNameGivenOrTheFile) {
  const std::string named = WindowsErrorText(ERROR_BAD_EXE_FORMAT, "empty.dll");
  EXPECT_EQ(named.find('%'), std::string::npos) << named;
  EXPECT_NE(named.find("empty.dll"), std::string::npos) << named;
  const std::string unnamed = WindowsErrorText(ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(unnamed.find('%'), std::string::npos) << unnamed;
  EXPECT_NE(unnamed.find("the file"), std::string::npos) << unnamed;
  const std::string number = " (Windows error 193)";
  EXPECT_EQ(unnamed.compare(unnamed.size() - number.size(), number.size(), number), 0) << unnamed;
}

}  // namespace
