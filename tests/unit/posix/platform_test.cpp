// POSIX-only: files the state file meets here: unreadable ones, links, pipes, and modes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ljtdac/labjackud.h"
#include "module/state_file.h"
#include "platform/clock.h"
#include "platform/system_calls.h"
#include "sim/sim_control.h"
#include "sim_calls.h"
#include "tests/unit/temp_dir.h"

namespace {

int32_t Open() {
  int32_t handle = 0;
  return OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
}

int32_t SetDacA() {
  return ePut(1, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0);
}

// The seed is the tick count: milliseconds since boot, as Windows counts them.
TEST(Ticks, CountMillisecondsSinceBoot) {
  timespec boot = {};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const uint32_t first = TickCount();
  const uint64_t bootMs = static_cast<uint64_t>(boot.tv_sec) * 1000u + boot.tv_nsec / 1000000;
  EXPECT_LE(first - static_cast<uint32_t>(bootMs), 1000u) << first << " " << bootMs;
  const timespec pause = {0, 300 * 1000000};
  nanosleep(&pause, nullptr);
  const uint32_t elapsed = TickCount() - first;
  EXPECT_GE(elapsed, 300u);
  EXPECT_LT(elapsed, 3000u);
}

// The sleep lasts at least as long as asked, a signal or not.
void Ignore(int) {}

TEST(Clock, SleepsItsTime) {
  // A signal midway, whose handler does not restart the calls that it cuts short.
  struct sigaction action = {}, old = {};
  action.sa_handler = Ignore;
  ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
  const itimerval alarm = {{0, 0}, {0, 50 * 1000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &alarm, nullptr), 0);
  timespec before = {}, after = {};
  clock_gettime(CLOCK_MONOTONIC, &before);
  SleepMilliseconds(300);
  clock_gettime(CLOCK_MONOTONIC, &after);
  const int64_t ms =
      (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
  EXPECT_GE(ms, 300);
  sigaction(SIGALRM, &old, nullptr);
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SimFilesPosix : public testing::Test {
 protected:
  void TearDown() override {
    SimReset({});
  }
  TempDir dir_;
  const std::string path_ = dir_.File("module.state");
  const std::string victim_ = dir_.File("victim");
};

TEST_F(SimFilesPosix, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
  const std::string folder = dir_.File("shared");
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
  const int32_t code = Open();
  const std::string text = Text(code);
  SimReset({});
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }

  EXPECT_EQ(code, 1003);
  EXPECT_EQ(text, "Device state is unreadable: cannot be opened: Permission denied: " + path);
  EXPECT_FALSE(std::filesystem::exists(LockPathFor(path))) << "the lock file it made stays";
  chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadAll(path), "ljtdac-sim-state 1\n");
}

// A link stands for its target: the saves land there, the link stays a link, and the link
// and the target share one lock.
TEST_F(SimFilesPosix, ALinkIsFollowedToTheModule) {
  const std::string real = dir_.File("real.state");
  WriteAll(real, FormatState(FactoryModule()));
  ASSERT_EQ(symlink("real.state", path_.c_str()), 0);
  SimReset({path_, ""});
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  ASSERT_EQ(SetDacA(), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(path_)));
  EXPECT_EQ(ReadAll(real).find("dac_a 36728\n") != std::string::npos, true) << ReadAll(real);
  FileProblem problem;
  EXPECT_EQ(TakeDeviceLock(LockPathFor(real), &problem), ModuleResult::kInUse);
  EXPECT_FALSE(std::filesystem::exists(LockPathFor(path_)));
}

// A link to nothing is refused, and nothing is created where it points: creating the
// target would put a module wherever a planted link wants it.
TEST_F(SimFilesPosix, ADanglingLinkIsRefused) {
  ASSERT_EQ(symlink("nowhere.state", path_.c_str()), 0);
  SimReset({path_, ""});
  EXPECT_EQ(Open(), 1003);
  EXPECT_EQ(Text(1003),
            "Device state is unreadable: state file is a link to a missing file: " + path_);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nowhere.state")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nowhere.state.lock")));
}

// Links and pipes planted beside the state file: none is followed or opened, so the victim
// is never changed and nothing hangs.
TEST_F(SimFilesPosix, PlantedLinksAndPipesAreNeverFollowed) {
  const struct {
    const char *name;
    std::string at;
    bool pipe;
    const char *refused;  // the reason the open gives, or "" when it succeeds
  } cases[] = {
      {"link at a temporary file's name", TempNameFor(path_, Writer::kSave), false, ""},
      {"pipe at a temporary file's name", TempNameFor(path_, Writer::kSave), true, ""},
      {"link at the lock file", LockPathFor(path_), false, "lock file is a link"},
      {"pipe at the lock file", LockPathFor(path_), true, "lock file is not a regular file"},
      {"pipe at the state file", path_, true, "is not a regular file"},
  };
  for (const auto &c : cases) {
    const auto plant = [&] {
      std::filesystem::remove(c.at);
      return c.pipe ? mkfifo(c.at.c_str(), 0666) : symlink(victim_.c_str(), c.at.c_str());
    };
    WriteAll(victim_, "precious\n");
    WriteAll(path_, FormatState(FactoryModule()));
    ASSERT_EQ(plant(), 0) << c.name;
    SimReset({path_, ""});
    if (*c.refused != '\0') {
      EXPECT_EQ(Open(), 1003) << c.name;
      EXPECT_NE(Text(1003).find(c.refused), std::string::npos) << c.name << ": " << Text(1003);
      EXPECT_NE(ModeOf(c.at), 0u) << c.name << ": what was planted is left alone";
    } else {
      // Not a regular file: no leftover of ours, so the open leaves it too.
      ASSERT_EQ(Open(), 0) << c.name << ": " << Text(1003);
      ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
      EXPECT_EQ(SetDacA(), 0) << c.name << ": " << Text(1004);
      EXPECT_TRUE(S_ISREG(ModeOf(path_))) << c.name;
      EXPECT_NE(ModeOf(c.at), 0u) << c.name;
    }
    EXPECT_EQ(ReadAll(victim_), "precious\n") << c.name;
    SimReset({});
    std::filesystem::remove(c.at);
  }
}

// The temporary file has the module's mode from its creation, so that a private module is
// never readable by others while it is saved; the umask may narrow it further.
TEST_F(SimFilesPosix, TheTemporaryFileIsBornWithTheModulesMode) {
  const mode_t umaskWas = umask(0);
  for (mode_t mode : {0600, 0640, 0666}) {
    WriteAll(path_, FormatState(FactoryModule()));
    chmod(path_.c_str(), mode);
    Replaced replaced;
    ASSERT_TRUE(ExamineReplaced(path_, &replaced).ok());
    const std::string temp = TempNameFor(path_, Writer::kSave);
    intptr_t fd = -1;
    ASSERT_TRUE(CreateNewFile(temp, replaced, &fd).ok());
    EXPECT_EQ(ModeOf(temp) & 0777, mode);
    close(static_cast<int>(fd));
    ForgetReplaced(&replaced);
    unlink(temp.c_str());
  }
  umask(umaskWas);
}

// A leftover of our name that another user owns is not certainly ours: it stays.
TEST_F(SimFilesPosix, AnotherUsersLeftoverStays) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a file away";
  WriteAll(path_, FormatState(FactoryModule()));
  const std::string theirs = TempNameFor(path_, Writer::kSave);
  WriteAll(theirs, "half a sa");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  SimReset({path_, ""});
  ASSERT_EQ(Open(), 0) << Text(1003);
  SimReset({});
  EXPECT_EQ(ReadAll(theirs), "half a sa");
}

TEST_F(SimFilesPosix, ASaveKeepsThePermissions) {
  for (mode_t mode : {0600, 0640, 0664}) {
    WriteAll(path_, FormatState(FactoryModule()));
    chmod(path_.c_str(), mode);
    SimReset({path_, ""});
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
    ASSERT_EQ(SetDacA(), 0);
    EXPECT_EQ(ModeOf(path_) & 0777, mode);
    EXPECT_NE(ReadAll(path_), FormatState(FactoryModule()));
    SimReset({});
  }
}

// A folder that can be written but not read: the rename lands, but the folder cannot be opened
// to flush it. The request says 1004, yet the module follows the file, so the next save keeps
// the change before it.
TEST_F(SimFilesPosix, ASecondChangeAfterAFailedFolderFlushKeepsTheFirst) {
  const std::string folder = dir_.File("blind");
  const std::string path = folder + "/module.state";
  std::filesystem::create_directory(folder);
  WriteAll(path, FormatState(FactoryModule()));
  chmod(dir_.File("").c_str(), 0711);
  chmod(folder.c_str(), 0333);
  // Root opens any folder, so the module is an ordinary user's, and so is the run.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(setegid(65534), 0);
    ASSERT_EQ(seteuid(65534), 0);
  }
  SimReset({path, ""});
  const int32_t opened = Open();
  ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
  const int32_t first = SetDacA();
  const std::string text = Text(1004);
  const int32_t second = ePut(1, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0);
  SimReset({});
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
  }
  chmod(folder.c_str(), 0755);
  ASSERT_EQ(opened, 0) << Text(1003);
  EXPECT_EQ(first, 1004);
  EXPECT_EQ(text,
            "Device state could not be saved: the folder cannot be opened to flush the save "
            "to disk: Permission denied: " +
                folder);
  EXPECT_EQ(second, 1004);
  Module expected = FactoryModule();
  expected.dacA = 36728;
  expected.dacB = 40290;
  EXPECT_EQ(ReadAll(path), FormatState(expected));
}

// Stands in for read: before the first read, the file named here grows, as a trace grows that
// the recorder is still writing.
std::string growing;
ssize_t GrowingRead(int fd, void *buffer, size_t size) {
  if (!growing.empty())
    std::ofstream(growing, std::ios::app | std::ios::binary) << "# more\n";
  growing.clear();
  return read(fd, buffer, size);
}

// A file that grows while it is read is refused as changed, never taken as the part of it that
// was there when its size was looked at; the open names it so.
TEST_F(SimFilesPosix, AFileThatGrowsWhileItIsReadIsRefusedAsChanged) {
  const std::string text = FormatState(FactoryModule());
  WriteAll(path_, text);
  ResetSystemCalls();
  ASSERT_TRUE(ReplaceSystemCall("read", reinterpret_cast<SystemCallPointer>(&GrowingRead)));
  growing = path_;
  std::string read;
  const FileResult result = ReadWholeFile(path_, 1 << 20, &read);
  EXPECT_EQ(result.kind, FileKind::kChanged);
  EXPECT_STREQ(result.call, "read");
  EXPECT_EQ(result.path, path_);
  EXPECT_EQ(read, "") << "a changed file's text is kept";

  WriteAll(path_, text);
  growing = path_;
  SimReset({path_, ""});
  EXPECT_EQ(Open(), SIM_STATE_UNREADABLE);
  ResetSystemCalls();
  EXPECT_EQ(Text(SIM_STATE_UNREADABLE),
            "Device state is unreadable: file changed while it was read: " + path_);
  EXPECT_EQ(ReadAll(path_), text + "# more\n") << "the file was changed";
}

// A failed call of the file layer names the system call, the path it was given and the
// system's error, and says nothing of modules.
TEST_F(SimFilesPosix, AFailedCallNamesTheSystemCallThePathAndTheError) {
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
      {"open",
       [&] {
         std::string text;
         return ReadWholeFile(path_, 100, &text);
       },
       path_, FileKind::kCannotOpen},
      {"read",
       [&] {
         std::string text;
         return ReadWholeFile(path_, 100, &text);
       },
       path_, FileKind::kCannotRead},
      {"rename", [&] { return RenameOver(other, path_); }, other, FileKind::kCannotRename},
      {"renameat2", [&] { return RenameNew(other, moved); }, other, FileKind::kCannotRename},
      {"unlink", [&] { return RemoveFile(other); }, other, FileKind::kCannotRemove},
      {"fsync", [&] { return FlushFolderOf(path_); },
       std::filesystem::path(path_).parent_path().string(), FileKind::kCannotFlush},
      {"flock", [&] { return TakeLock(LockPathFor(path_)); }, LockPathFor(path_),
       FileKind::kCannotLock},
  };
  for (const auto &c : cases) {
    ResetSystemCalls();
    ASSERT_TRUE(FailSystemCall(c.call, 1, EIO)) << c.call;
    const FileResult result = c.make();
    ResetSystemCalls();
    EXPECT_EQ(result.kind, c.kind) << c.call;
    EXPECT_STREQ(result.call, c.call);
    EXPECT_EQ(result.path, c.path) << c.call;
    EXPECT_EQ(result.error, static_cast<uint32_t>(EIO)) << c.call;
    EXPECT_EQ(SystemErrorText(result.error), "Input/output error");
  }
  EXPECT_EQ(ReadAll(path_), "text\n");
  EXPECT_EQ(ReadAll(other), "other\n");
}

// A file system without the no-replace rename (EINVAL, ENOSYS) gets a link, which cannot
// replace either: the module is created all the same and its temporary file goes; a link
// that finds a file there leaves nothing of ours; a temporary file that cannot go is named.
TEST_F(SimFilesPosix, AFileSystemWithoutTheNoReplaceRenameGetsALink) {
  const struct {
    int renameError;
    const char *also;  // a second call failed, with EEXIST for link and EIO for unlink
    ModuleResult result;
    const char *reason;
  } cases[] = {
      {EINVAL, "", ModuleResult::kOk, ""},
      {ENOSYS, "", ModuleResult::kOk, ""},
      {EINVAL, "link", ModuleResult::kExists, "already exists"},
      {EINVAL, "unlink", ModuleResult::kTempLeft,
       "cannot remove the temporary file: Input/output error"},
  };
  for (const auto &c : cases) {
    const std::string what = std::string(std::strerror(c.renameError)) + " " + c.also;
    std::filesystem::remove(path_);
    ResetSystemCalls();
    ASSERT_TRUE(FailSystemCall("renameat2", 1, static_cast<uint32_t>(c.renameError)));
    if (*c.also != '\0') {
      ASSERT_TRUE(FailSystemCall(c.also, 1, std::strcmp(c.also, "link") == 0 ? EEXIST : EIO));
    }
    FileProblem problem;
    const ModuleResult created =
        CreateStateFile(path_, FactoryModule(), Writer::kCapture, &problem);
    ResetSystemCalls();
    EXPECT_EQ(created, c.result) << what << ": " << problem.reason;
    EXPECT_EQ(problem.reason, c.reason) << what;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.File("")))
      left.push_back(entry.path().string());
    if (c.result == ModuleResult::kExists) {
      EXPECT_TRUE(left.empty()) << what << ": " << left.size();
      continue;
    }
    EXPECT_EQ(ReadAll(path_), FormatState(FactoryModule())) << what;
    EXPECT_EQ(left.size(), c.result == ModuleResult::kTempLeft ? 2u : 1u) << what;
    if (c.result == ModuleResult::kTempLeft) {
      EXPECT_TRUE(IsTempNameFor(problem.path, path_, Writer::kCapture)) << problem.path;
    }
    for (const std::string &name : left) std::filesystem::remove(name);
  }
}

}  // namespace
