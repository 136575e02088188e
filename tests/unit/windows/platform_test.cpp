// Windows-only: other programs' handles on the module's files, and paths beyond the code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ljtdac/labjackud.h"
#include "module/state_file.h"
#include "platform/clock.h"
#include "platform/system_calls.h"
#include "sim/sim_control.h"
#include "sim_calls.h"
#include "tests/unit/temp_dir.h"

namespace {

// Returns the code of the open if that fails, else the code of the DAC request, so a caller need
// not know which of the two refused. The module stays held afterwards, until SimReset.
int32_t OpenAndSetDacA(const std::string &path) {
  SimReset({path, ""});
  int32_t handle = 0;
  const int32_t opened = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
  if (opened != 0)
    return opened;
  ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
  return ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0);
}

// The seed is the kernel's own tick count, and the sleep lasts at least as long as asked.
TEST(Clock, IsTheKernelsTickCountAndSleepsItsTime) {
  const DWORD kernel = GetTickCount();
  EXPECT_LE(TickCount() - kernel, 100u);
  const DWORD before = GetTickCount();
  SleepMilliseconds(300);
  EXPECT_GE(GetTickCount() - before, 280u);  // the tick count steps by up to 16 ms
}

// The share mode sets what others may do while the handle is open: 0 refuses every other open of
// the file. The caller closes the handle.
HANDLE Hold(const std::string &path, DWORD share) {
  return CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ, share, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

class SimFilesWindows : public testing::Test {
 protected:
  void TearDown() override {
    SimReset({});
  }
  // Declared before path_, which is built from it. TearDown runs before the members are destroyed,
  // so the simulator lets go of its files before the folder is removed; Windows does not delete
  // the lock file while it is held.
  TempDir dir_;
  const std::string path_ = dir_.File("module.state");
};

TEST_F(SimFilesWindows, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
  WriteAll(path_, "ljtdac-sim-state 1\n");
  const HANDLE held = Hold(path_, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenAndSetDacA(path_), 1003);
  EXPECT_EQ(Text(1003), "Device state is unreadable: cannot be opened: " +
                            std::string("Sharing violation (Windows error 32): ") + path_);
  SimReset({});
  // Closed before ReadAll, which could not open the file while it is held and would return an
  // empty string.
  CloseHandle(held);
  EXPECT_EQ(ReadAll(path_), "ljtdac-sim-state 1\n");
  EXPECT_FALSE(std::filesystem::exists(LockPathFor(path_)));
}

// The lock file cannot go while a program holds the module, so no second program gets in.
TEST_F(SimFilesWindows, TheLockFileCannotBeRemovedWhileHeld) {
  ASSERT_EQ(OpenAndSetDacA(path_), 0);
  const std::string lock = LockPathFor(path_);
  EXPECT_FALSE(DeleteFileA(lock.c_str()));
  // Read at once, before another Windows call can replace the thread's last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(std::filesystem::exists(lock));
  SimReset({});
  EXPECT_TRUE(DeleteFileA(lock.c_str())) << "once let go, it may be removed";
}

// Paths are UTF-8 inside the driver and wide at the Windows calls, whatever the code page.
TEST_F(SimFilesWindows, APathOutsideTheCodePage) {
  const std::string folder = dir_.File("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5");
  const std::string inner = folder + "\\\xe6\x97\xa5\xe6\x9c\xac";
  std::filesystem::create_directories(std::filesystem::u8path(inner));
  const std::string path = inner + "\\m.state";
  EXPECT_EQ(OpenAndSetDacA(path), 0) << Text(1003) << " / " << Text(1004);
  SimReset({});
  const auto wide = std::filesystem::u8path(path);
  ASSERT_TRUE(std::filesystem::exists(wide));
  Module module{};
  FileProblem problem;
  ASSERT_EQ(LoadStateFile(path, &module, &problem), ModuleResult::kOk) << problem.reason;
  EXPECT_EQ(module.dacA, 36728);
}

// Only a leftover that is certainly this user's goes at the open: one whose owner cannot be
// read stays, though its name is a save's.
TEST_F(SimFilesWindows, ALeftoverWhoseOwnerCannotBeReadStays) {
  WriteAll(path_, FormatState(FactoryModule()));
  const std::string leftover = path_ + ".0123abcd.ljtdac-save";
  WriteAll(leftover, "half a sa");
  ResetSystemCalls();
  ASSERT_TRUE(FailSystemCall("GetKernelObjectSecurity", 1, ERROR_ACCESS_DENIED, 1000));
  EXPECT_EQ(OpenAndSetDacA(path_), 0) << Text(1003) << " / " << Text(1004);
  ResetSystemCalls();
  SimReset({});
  EXPECT_TRUE(std::filesystem::exists(leftover));
  // Once its owner reads as this user's, the next open takes it.
  EXPECT_EQ(OpenAndSetDacA(path_), 0) << Text(1003) << " / " << Text(1004);
  SimReset({});
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// Stands in for GetTokenInformation: the token's user cannot be read, and the owner that the
// token gives new files is the user this process runs as (under Wine, that owner is a group
// that owns no file); with ownerKnown false, neither can be read.
bool ownerKnown = true;
BOOL WINAPI OwnerOnly(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID info, DWORD size,
                      PDWORD needed) {
  if (what != TokenUser && what != TokenOwner)
    return GetTokenInformation(token, what, info, size, needed);
  DWORD userSize = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &userSize);
  std::vector<BYTE> user(userSize);
  if (what == TokenUser || !ownerKnown ||
      !GetTokenInformation(token, TokenUser, user.data(), userSize, &userSize)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
  const DWORD sidSize = GetLengthSid(sid);
  *needed = sizeof(TOKEN_OWNER) + sidSize;
  if (size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE *copy = static_cast<BYTE *>(info) + sizeof(TOKEN_OWNER);
  CopySid(sidSize, copy, sid);
  static_cast<TOKEN_OWNER *>(info)->Owner = copy;
  return TRUE;
}

// The owner that the token gives new files counts as this user as well as the token's user:
// a save's leftover of that owner goes, even when the token's user cannot be read.
TEST_F(SimFilesWindows, TheTokensOwnerForNewFilesIsThisUser) {
  for (const bool known : {true, false}) {
    WriteAll(path_, FormatState(FactoryModule()));
    const std::string leftover = path_ + ".0123abcd.ljtdac-save";
    WriteAll(leftover, "half a sa");
    ownerKnown = known;
    ResetSystemCalls();
    ASSERT_TRUE(
        ReplaceSystemCall("GetTokenInformation", reinterpret_cast<SystemCallPointer>(&OwnerOnly)));
    EXPECT_EQ(OpenAndSetDacA(path_), 0) << Text(1003) << " / " << Text(1004);
    ResetSystemCalls();
    SimReset({});
    EXPECT_EQ(std::filesystem::exists(leftover), !known) << "owner known: " << known;
    std::filesystem::remove(leftover);
  }
}

// Stands in for ReadFile: before the first read, the file named here grows, as a trace grows
// that the recorder is still writing.
std::string growing;
BOOL WINAPI GrowingReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                            LPOVERLAPPED overlapped) {
  if (!growing.empty())
    std::ofstream(std::filesystem::u8path(growing), std::ios::app | std::ios::binary) << "# more\n";
  growing.clear();
  return ReadFile(file, buffer, size, got, overlapped);
}

// A file that grows while it is read is refused as changed, never taken as the part of it that
// was there when its size was looked at; the open names it so.
TEST_F(SimFilesWindows, AFileThatGrowsWhileItIsReadIsRefusedAsChanged) {
  const std::string text = FormatState(FactoryModule());
  WriteAll(path_, text);
  ResetSystemCalls();
  ASSERT_TRUE(ReplaceSystemCall("ReadFile", reinterpret_cast<SystemCallPointer>(&GrowingReadFile)));
  growing = path_;
  std::string read;
  const FileResult result = ReadWholeFile(path_, 1 << 20, &read);
  EXPECT_EQ(result.kind, FileKind::kChanged);
  EXPECT_STREQ(result.call, "ReadFile");
  EXPECT_EQ(result.path, path_);
  EXPECT_EQ(read, "") << "a changed file's text is kept";

  WriteAll(path_, text);
  growing = path_;
  SimReset({path_, ""});
  int32_t handle = 0;
  EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), SIM_STATE_UNREADABLE);
  ResetSystemCalls();
  EXPECT_EQ(Text(SIM_STATE_UNREADABLE),
            "Device state is unreadable: file changed while it was read: " + path_);
  EXPECT_EQ(ReadAll(path_), text + "# more\n") << "the file was changed";
}

// A failed call of the file layer names the system call, the path it was given and the
// system's error, and says nothing of modules.
TEST_F(SimFilesWindows, AFailedCallNamesTheSystemCallThePathAndTheError) {
  WriteAll(path_, "text\n");
  const std::string other = dir_.File("other");
  WriteAll(other, "other\n");
  const std::string moved = dir_.File("moved");
  const struct {
    const char *call;
    std::function<FileResult()> make;
    std::string path;
    FileKind kind;
  } cases[] = {
      {"CreateFileW",
       [&] {
         std::string text;
         return ReadWholeFile(path_, 100, &text);
       },
       path_, FileKind::kCannotOpen},
      {"ReadFile",
       [&] {
         std::string text;
         return ReadWholeFile(path_, 100, &text);
       },
       path_, FileKind::kCannotRead},
      // A replace fails for the replaced file's sake: another program's handle on it.
      {"MoveFileExW", [&] { return RenameOver(other, path_); }, path_, FileKind::kCannotReplace},
      {"MoveFileExW", [&] { return RenameNew(other, moved); }, other, FileKind::kCannotRename},
      {"DeleteFileW", [&] { return RemoveFile(other); }, other, FileKind::kCannotRemove},
      {"LockFileEx", [&] { return TakeLock(LockPathFor(path_)); }, LockPathFor(path_),
       FileKind::kCannotLock},
  };
  for (const auto &c : cases) {
    ResetSystemCalls();
    ASSERT_TRUE(FailSystemCall(c.call, 1, ERROR_GEN_FAILURE)) << c.call;
    const FileResult result = c.make();
    ResetSystemCalls();
    EXPECT_EQ(result.kind, c.kind) << c.call;
    EXPECT_STREQ(result.call, c.call);
    EXPECT_EQ(result.path, c.path) << c.call;
    EXPECT_EQ(result.error, static_cast<uint32_t>(ERROR_GEN_FAILURE)) << c.call;
    EXPECT_NE(SystemErrorText(result.error).find("(Windows error 31)"), std::string::npos);
  }
  EXPECT_EQ(ReadAll(path_), "text\n");
  EXPECT_EQ(ReadAll(other), "other\n");
}

}  // namespace
