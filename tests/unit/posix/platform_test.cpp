// POSIX-only: a state file that the process may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "labjackud.h"
#include "sim_control.h"
#include "temp_dir.h"

namespace {

TEST(SimStateFilePosix, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string folder = dir.File("shared");
  const std::string path = folder + "/module.state";
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0777);
  WriteAll(path, "ljtdac-sim-state 1\n");
  chmod(path.c_str(), 0);

  // Root reads anything, so become an ordinary user for the open.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  SimReset({path, ""});
  int32_t handle = 0;
  const int32_t code = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
  char text[ERROR_TEXT_SIZE];
  ErrorToString(code, text);
  SimReset({});
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }

  EXPECT_EQ(code, 1003);
  EXPECT_EQ(std::string(text),
            "Device state is unreadable: " + path + ": cannot be opened: Permission denied");
  chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadAll(path), "ljtdac-sim-state 1\n");
}

}  // namespace
