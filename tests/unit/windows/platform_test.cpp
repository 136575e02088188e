// Windows-only: a state file that another program holds open without sharing.
#include <gtest/gtest.h>
#include <windows.h>

#include "labjackud.h"
#include "sim_control.h"
#include "temp_dir.h"

namespace {

TEST(SimStateFileWindows, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.File("module.state");
  WriteAll(path, "ljtdac-sim-state 1\n");
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  SimReset({path, ""});
  int32_t handle = 0;
  EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 1003);
  char text[ERROR_TEXT_SIZE];
  ErrorToString(1003, text);
  EXPECT_EQ(
      std::string(text).rfind("Device state is unreadable: " + path + ": cannot be opened", 0), 0u)
      << text;
  SimReset({});
  CloseHandle(held);
  EXPECT_EQ(ReadAll(path), "ljtdac-sim-state 1\n");
}

}  // namespace
