#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "ljtdac/labjackud.h"
#include "module/state_file.h"
#include "sim/sim_control.h"
#include "sim/sim_errors.h"
#include "temp_dir.h"

namespace {

std::string Text(int32_t code) {
  char text[ERROR_TEXT_SIZE];
  std::memset(text, 'x', sizeof text);
  ErrorToString(code, text);
  EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
  return text;
}

int32_t Open(int32_t *handle) {
  return OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, handle);
}

// An open device with its clock pin configured, on a module in memory or in a file.
class SimDriver : public testing::Test {
 protected:
  void OpenWith(const SimSettings &settings) {
    SimReset(settings);
    ASSERT_EQ(Open(&handle_), 0);
    ASSERT_EQ(ePut(handle_, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  }
  void SetUp() override {
    OpenWith({});
  }
  void TearDown() override {
    SimReset({});
  }

  int32_t handle_ = 0;
};

TEST(SimOpen, FindsOnlyTheOneDevice) {
  const struct {
    int32_t type, connection;
    const char *address;
    int32_t firstFound, code;
  } cases[] = {
      {6, 1, "1", 1, 0},    {6, 1, "7", 1, 0},        {6, 1, nullptr, 1, 0}, {6, 1, "1", 0, 0},
      {6, 1, "2", 0, 1001}, {6, 1, nullptr, 0, 1001}, {9, 1, "1", 1, 1001},  {6, 2, "1", 1, 1001},
  };
  for (const auto &c : cases) {
    SimReset({});
    int32_t handle = 0;
    EXPECT_EQ(OpenLabJack(c.type, c.connection, c.address, c.firstFound, &handle), c.code)
        << c.type << " " << c.connection << " " << (c.address ? c.address : "null");
    EXPECT_EQ(handle > 0, c.code == 0);
  }
  SimReset({});
  EXPECT_EQ(Open(nullptr), 6);
}

TEST_F(SimDriver, RejectsBadHandlesIoTypesAndChannels) {
  double value = 0;
  EXPECT_EQ(eGet(handle_ + 1, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &value, 0), 1002);
  EXPECT_EQ(eGet(handle_, 7, CH_TDAC_SERIAL_NUMBER, &value, 0), 3);
  EXPECT_EQ(eGet(handle_, IO_TDAC, 5124, &value, 0), 2);
  EXPECT_EQ(ePut(handle_, IO_CONFIG_WRITE, CH_TDAC_SET_DACA, 1.0, 0), 2);
  SimReset({});
  EXPECT_EQ(eGet(1, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &value, 0), 1002) << "nothing is open";
}

TEST_F(SimDriver, ClockPinMustBeAWholePinNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double pin : {-1.0, 22.0, 0.5, inf, std::nan("")}) {
    EXPECT_EQ(ePut(handle_, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, pin, 0), 4) << pin;
  }
  EXPECT_EQ(ePut(handle_, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 21.0, 0), 0);
  // The module is wired to pin 0, so it no longer answers, and nothing reaches it.
  double cal[4] = {-1, -1, -1, -1};
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_READ_CAL, nullptr, reinterpret_cast<intptr_t>(cal)), 40);
  EXPECT_EQ(cal[0], -1.0);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0), 40);
  EXPECT_EQ(OpenDeviceModule().dacA, FactoryModule().dacA);
}

TEST_F(SimDriver, DacCodesFollowTheCalibration) {
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 0);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), 0);
  EXPECT_EQ(OpenDeviceModule().dacA, 36728);
  EXPECT_EQ(OpenDeviceModule().dacB, 40290);

  // DACA: 0 V is code 32805 (32804.6 rounded); the codes run out near +-10 V.
  const double inf = std::numeric_limits<double>::infinity();
  for (double volts : {10.1, -10.1, inf, -inf, std::nan("")}) {
    EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, volts, 0), 4) << volts;
    EXPECT_EQ(OpenDeviceModule().dacA, 36728) << "a refused request changes nothing";
  }
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 0.0, 0), 0);
  EXPECT_EQ(OpenDeviceModule().dacA, 32805);
  double volts = 1.0;
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SET_DACB, &volts, 0), 0) << "eGet carries a value in";
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SET_DACB, nullptr, 0), 6);
}

TEST_F(SimDriver, ReadsNeedSomewhereToPutTheirResult) {
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_READ_CAL, nullptr, 0), 6);
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SERIAL_NUMBER, nullptr, 0), 6);
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_READ_USER_MEM, nullptr, 0), 6);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0, 0), 6);

  double cal[4] = {};
  double serial = 0;
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_READ_CAL, nullptr, reinterpret_cast<intptr_t>(cal)), 0);
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
  EXPECT_EQ(cal[0], 3269.4);
  EXPECT_EQ(cal[3], 32741.3);
  EXPECT_EQ(serial, 53000123.0);
}

TEST_F(SimDriver, InjectedFaultsReplaceTheirRequest) {
  OpenWith({"", "dac-a=5, dac-b#2=1003, dac-b=0, serial#1=-9"});
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 5);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), 0);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), 1003);
  EXPECT_EQ(OpenDeviceModule().dacA, FactoryModule().dacA);
  EXPECT_EQ(OpenDeviceModule().dacB, FactoryModule().dacB)
      << "code 0 claims success and does nothing";
  double serial = 0;
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), -9);
  EXPECT_EQ(serial, 0.0);
  EXPECT_EQ(eGet(handle_, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
  EXPECT_EQ(serial, 53000123.0);

  SimReset({"", "open=1001"});
  int32_t handle = 0;
  EXPECT_EQ(Open(&handle), 1001);
  EXPECT_EQ(handle, 0);

  SimReset({"", "open=1,serial=x"});
  EXPECT_EQ(Open(&handle), 1006);
  EXPECT_EQ(Text(1006),
            "Invalid fault list: entry 2 \"serial=x\": "
            "CODE must be a 32-bit signed decimal number");
}

TEST(SimErrorText, GivesEachCodeItsText) {
  SimReset({});
  const struct {
    int32_t code;
    const char *text;
  } cases[] = {
      {0, "No error"},
      {2, "Invalid channel"},
      {3, "Invalid IO type"},
      {4, "Value out of range"},
      {6, "Missing value pointer or array address"},
      {40, "Module did not answer on the configured clock pin"},
      {1001, "No device found"},
      {1002, "Invalid device handle"},
      {1003, "Device state is unreadable"},
      {1004, "Device state could not be saved"},
      {1005, "Device is in use by another program"},
      {1006, "Invalid fault list"},
      {1, "Unknown error code 1"},
      {-40, "Unknown error code -40"},
      {INT32_MAX, "Unknown error code 2147483647"},
  };
  for (const auto &c : cases) EXPECT_EQ(Text(c.code), c.text);
}

// A recorded text stands in for the simulator's own text of that code, even when the open
// failed; a code that the simulator met itself, with its own detail, keeps its own text.
TEST(SimErrorText, RecordedTextsStandInForTheOwnOnes) {
  TempDir dir;
  const std::string path = dir.File("module.state");
  Module module = FactoryModule();
  module.texts = {
      {5, "Real: value too large"}, {1001, "Real: no LabJack found"}, {1006, "Real: whatever"}};
  WriteAll(path, FormatState(module));

  SimReset({path, "open#1=1001,dac-a=5"});
  int32_t handle = 0;
  EXPECT_EQ(Open(&handle), 1001);
  EXPECT_EQ(Text(1001), "Real: no LabJack found");
  ASSERT_EQ(Open(&handle), 0);
  EXPECT_EQ(ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0), 5);
  EXPECT_EQ(Text(5), "Real: value too large");
  EXPECT_EQ(Text(4), "Value out of range");

  SimReset({path, "bad"});
  EXPECT_EQ(Open(&handle), 1006);
  EXPECT_EQ(Text(1006).rfind("Invalid fault list: ", 0), 0u) << Text(1006);

  // In memory, the module given to the driver brings its texts.
  SimReset({}, module);
  EXPECT_EQ(Text(5), "Real: value too large");
  SimReset({});
  EXPECT_EQ(Text(5), "Unknown error code 5");
}

// A text longer than the caller's buffer is cut inside it, its terminator included: the
// driver's callers give 256 bytes. Thirty Cyrillic letters in a fault list, escaped in the
// open's text, make one that long.
TEST(SimErrorText, ALongTextEndsInsideTheCallersBuffer) {
  std::string letters;
  for (int i = 0; i < 30; ++i) letters += "\xd0\x96";
  SimReset({"", letters + "=5"});
  int32_t handle = 0;
  ASSERT_EQ(Open(&handle), 1006);
  char guarded[ERROR_TEXT_SIZE + 16];
  std::memset(guarded, '#', sizeof guarded);
  ErrorToString(1006, guarded);
  EXPECT_EQ(strnlen(guarded, ERROR_TEXT_SIZE), static_cast<size_t>(ERROR_TEXT_SIZE - 1));
  EXPECT_EQ(std::string(guarded + ERROR_TEXT_SIZE, 16), std::string(16, '#'))
      << "written past the caller's buffer";
  EXPECT_EQ(std::string(guarded).rfind("Invalid fault list: ", 0), 0u) << guarded;
}

class SimStateFile : public SimDriver {
 protected:
  void SetUp() override {}
  TempDir dir_;
  const std::string path_ = dir_.File("module.state");
};

// With a slope of 1 and no offset, the volts are the code before rounding: halves round away
// from zero, and a code that rounds outside 0-65535 is refused.
TEST_F(SimStateFile, DacCodesRoundHalvesAwayFromZero) {
  Module module = FactoryModule();
  module.cal = {1.0, 0.0, 1.0, 0.0};
  std::ofstream(path_, std::ios::binary) << FormatState(module);
  OpenWith({path_, ""});
  const struct {
    double volts;
    int32_t code;
    uint16_t dac;
  } cases[] = {
      {-0.5, 4, 0},         {-0.49, 0, 0},        {0.49999999999999994, 0, 0},
      {0.5, 0, 1},          {2.5, 0, 3},          {1234.4999, 0, 1234},
      {65534.5, 0, 65535},  {65535.49, 0, 65535}, {65535.5, 4, 0},
      {4294967296.0, 4, 0}, {-1e300, 4, 0},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 7.0, 0), 0);
    EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, c.volts, 0), c.code) << c.volts;
    EXPECT_EQ(OpenDeviceModule().dacA, c.code == 0 ? c.dac : 7) << c.volts;
  }
}

// The names in a folder.
std::set<std::string> Names(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

const std::set<std::string> kModuleFiles = {"module.state", "module.state.lock"};

TEST_F(SimStateFile, CreatesAFactoryModuleAndSavesEachChange) {
  OpenWith({path_, ""});
  EXPECT_EQ(ReadAll(path_), FormatState(FactoryModule()));
  ASSERT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 0);
  uint8_t mem[USER_MEM_SIZE];
  std::memset(mem, 0x5a, sizeof mem);
  ASSERT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0, reinterpret_cast<intptr_t>(mem)),
            0);

  Module expected = FactoryModule();
  expected.dacA = 36728;
  expected.userMem.fill(0x5a);
  EXPECT_EQ(ReadAll(path_), FormatState(expected));
  EXPECT_EQ(Names(dir_.File("")), kModuleFiles) << "no temporary file is left";

  // The next process finds what this one left.
  OpenWith({path_, ""});
  EXPECT_TRUE(OpenDeviceModule() == expected);
}

// What a folder holds, name and content, to tell that nothing beside a path changed.
std::map<std::string, std::string> Listing(const std::string &folder) {
  std::map<std::string, std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "(folder)" : ReadAll(entry.path().string());
  }
  return files;
}

// Each refused path: 1003 with the reason before the path, and nothing beside it created or
// removed, a stale temporary file and a lock file included.
TEST_F(SimStateFile, ARefusedPathChangesNothingBesideIt) {
  const std::string notes = dir_.File("notes");
  const std::string folder = dir_.File("adir");
  const struct {
    const char *name;
    std::string path;
    std::string text;
  } cases[] = {
      {"not a state file", notes,
       "line 1: not a state file (the first line must be \"ljtdac-sim-state 1\", or "
       "\"ljtdac-sim-state 2\" for one with texts): " +
           notes},
      {"bad key", path_, "line 3: unknown key \"bogus\": " + path_},
      {"a folder", folder, "is a folder, not a file: " + folder},
      {"a folder, with a slash", folder + "/", "is a folder, not a file: " + folder + "/"},
  };
  WriteAll(notes, "notes\n");
  WriteAll(notes + ".tmp", "draft\n");
  WriteAll(path_, "ljtdac-sim-state 1\nserial 12\nbogus 1\n");
  WriteAll(path_ + ".tmp", "half a sa");
  std::filesystem::create_directory(folder);
  WriteAll(folder + "/.tmp", "draft\n");
  for (const auto &c : cases) {
    const auto before = Listing(dir_.File(""));
    const auto inside = Listing(folder);
    SimReset({c.path, ""});
    EXPECT_EQ(Open(&handle_), 1003) << c.name;
    EXPECT_EQ(Text(1003), "Device state is unreadable: " + c.text) << c.name;
    EXPECT_EQ(Listing(dir_.File("")), before) << c.name;
    EXPECT_EQ(Listing(folder), inside) << c.name;
  }
}

// A folder put in the state file's place makes its replace fail, even for root: the module
// stays as it was, and the save's temporary file goes.
TEST_F(SimStateFile, AFailedSaveKeepsTheModuleAndLeavesNothing) {
  OpenWith({path_, ""});
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 1004);
  EXPECT_EQ(OpenDeviceModule().dacA, FactoryModule().dacA);
  const std::string text = Text(1004);
  EXPECT_EQ(text.rfind("Device state could not be saved: cannot re", 0), 0u) << text;
  EXPECT_EQ(text.find("left"), std::string::npos) << text;
  EXPECT_EQ(Names(dir_.File("")), kModuleFiles);
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// A file without write permission is the user saying "do not change this module": requests
// that would change it fail, and requests that change nothing need no save and succeed.
TEST_F(SimStateFile, AReadOnlyFileIsNeverChanged) {
  OpenWith({path_, ""});
  ASSERT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 0);
  const std::string before = ReadAll(path_);
  namespace fs = std::filesystem;
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  OpenWith({path_, ""});
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 0) << "the same code: no save";
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), 1004);
  EXPECT_EQ(Text(1004), "Device state could not be saved: state file is read-only: " + path_);
  EXPECT_EQ(OpenDeviceModule().dacB, FactoryModule().dacB);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(Names(dir_.File("")), kModuleFiles);
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
}

// At the open, with the module's lock held, what killed saves of this module left goes: files
// of the simulator's own names for it. Every other file stays, whatever its name, and a save
// never takes a name that is in use.
TEST_F(SimStateFile, OnlyOwnLeftoversAreCleanedUpAtOpen) {
  WriteAll(path_, FormatState(FactoryModule()));
  const std::string leftover = TempNameFor(path_, Writer::kSave);
  const std::string kept[] = {
      path_ + ".tmp",                                        // a user's file, of the old name
      TempNameFor(path_, Writer::kCapture),                  // a capture's, which holds no lock
      TempNameFor(dir_.File("other.state"), Writer::kSave),  // another module's
      path_ + ".0123456z.ljtdac-save",                       // nearly ours
      path_ + ".0123ABCD.ljtdac-save",                       // ours write lower case
      path_ + ".01234567.ljtdac-save.old",
      path_ + ".0123456789.ljtdac-save",    // more digits than ours
      path_ + ".0123abcd (2).ljtdac-save",  // a copy's name
  };
  WriteAll(leftover, "half a sa");
  for (const std::string &name : kept) WriteAll(name, "precious\n");
  const std::string folder = TempNameFor(path_, Writer::kSave);
  std::filesystem::create_directory(folder);
  OpenWith({path_, ""});
  ASSERT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 0) << Text(1004);
  SimReset({});
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  for (const std::string &name : kept) EXPECT_EQ(ReadAll(name), "precious\n") << name;
  EXPECT_EQ(Names(dir_.File("")).size(), std::size(kept) + 3);
  EXPECT_NE(ReadAll(path_), FormatState(FactoryModule()));
}

// A name that leaves no room for its lock file's and temporary files' names beside it is
// refused at the open, before anything is made there: its saves could never land.
TEST_F(SimStateFile, ANameWithoutRoomBesideItIsRefused) {
  const std::string path = dir_.File(std::string(232, 's'));
  SimReset({path, ""});
  EXPECT_EQ(Open(&handle_), 1003);
  // The path is cut short in a driver text of 255 bytes.
  const std::string text = Text(1003);
  EXPECT_EQ(text.rfind("Device state is unreadable: the file's name is too long (231 characters "
                       "at most): its lock and temporary files need longer names beside it: ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(Names(dir_.File("")).empty());
}

// Whatever is at a name, a file even without write permission or a folder, is another's: a
// new file is never made over it, and it is left as it was.
TEST_F(SimStateFile, ATakenNameIsLeftAlone) {
  const std::string file = dir_.File("file"), readOnly = dir_.File("read-only");
  const std::string folder = dir_.File("folder");
  WriteAll(file, "precious\n");
  WriteAll(readOnly, "precious\n");
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  std::filesystem::create_directory(folder);
  for (const std::string &name : {file, readOnly, folder}) {
    intptr_t handle = -1;
    const FileResult created = CreateNewFile(name, Replaced{}, &handle);
    EXPECT_EQ(created.kind, FileKind::kExists) << name << ": " << created.call;
  }
  EXPECT_EQ(ReadAll(file), "precious\n");
  EXPECT_EQ(ReadAll(readOnly), "precious\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// The limits that the README promises, each at its very edge.
TEST_F(SimStateFile, TheDocumentedBoundariesHold) {
  const std::string head = "ljtdac-sim-state 1\nserial 7\ncal 1 0 1 0\nmodule_pin 0\n";
  const std::string upper = "user_mem " + std::string(126, 'F') + "0A\n";
  std::string text = head + "dac_a 0\ndac_b 0\n" + upper;
  const size_t pad = 64 * 1024 - text.size() - 2;
  text += "#" + std::string(pad, ' ') + "\n";
  ASSERT_EQ(text.size(), 64u * 1024);
  WriteAll(path_, text);
  OpenWith({path_, ""});
  EXPECT_EQ(OpenDeviceModule().userMem[0], 0xff);
  EXPECT_EQ(OpenDeviceModule().userMem[63], 0x0a);
  // With slope 1 and offset 0 a DAC code is the value itself.
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACA, 65535.0, 0), 0) << Text(1004);
  EXPECT_EQ(OpenDeviceModule().dacA, 65535);
  EXPECT_EQ(ePut(handle_, IO_TDAC, CH_TDAC_SET_DACB, 65535.5, 0), 4);

  WriteAll(path_, head + "dac_a 0\ndac_b 0\n" + upper + "a\x7f 1\n");
  SimReset({path_, ""});
  EXPECT_EQ(Open(&handle_), 1003);
  EXPECT_EQ(Text(1003), "Device state is unreadable: line 8: unknown key \"a\\x7f\": " + path_);
}

bool ValidUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size())
      return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
        return false;
    i += n;
  }
  return true;
}

// A long path of non-ASCII folders loses its middle between whole characters, wherever the
// cut falls, and an escape at its end stays whole.
TEST_F(SimStateFile, ALongNonAsciiPathStaysValidUtf8) {
  for (int shift = 0; shift < 4; ++shift) {
    std::string path = dir_.File(std::string(static_cast<size_t>(shift), 'x'));
    for (int i = 0; i < 8; ++i) path += "/\u00e9\u20ac\U0001f600\u00e9\u00e9\u20ac\u00e9\u00e9";
    path += "/\x1bm.state";
    SetErrorDetail(1003, {"cannot be opened", path});
    const std::string text = Text(1003);
    EXPECT_TRUE(ValidUtf8(text)) << shift << ": " << text;
    EXPECT_NE(text.find("..."), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 12), "/\\x1bm.state") << text;
  }
}

TEST_F(SimStateFile, OnlyOneHolderOfTheDeviceAtATime) {
  OpenWith({path_, ""});
  FileProblem problem;
  EXPECT_EQ(TakeDeviceLock(LockPathFor(path_), &problem), ModuleResult::kInUse);
}

// However long the path, the reason survives the 255 characters, and so do both ends of the
// path.
TEST_F(SimStateFile, ALongPathLosesItsMiddleNotTheReason) {
  std::string folder = dir_.File("");
  for (int i = 0; i < 4; ++i) {
    folder += std::string(40, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directory(folder);
  }
  const std::string path = folder + "module.state";
  WriteAll(path, "ljtdac-sim-state 1\ncolour blue\n");
  SimReset({path, ""});
  EXPECT_EQ(Open(&handle_), 1003);
  const std::string text = Text(1003);
  EXPECT_EQ(text.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1)) << text;
  const std::string reason = "Device state is unreadable: line 2: unknown key \"colour\": ";
  EXPECT_EQ(text.rfind(reason + path.substr(0, 10), 0), 0u) << text;
  EXPECT_NE(text.find("..."), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 30), path.substr(path.size() - 30)) << text;
}

// Whether every backslash of text starts a whole escape: the texts below hold no other.
bool WholeEscapes(const std::string &text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i + 1)) {
    if (i + 3 >= text.size() || text[i + 1] != 'x' || !hex(text[i + 2]) || !hex(text[i + 3]))
      return false;
  }
  return true;
}

// A save whose rename and whose cleanup both fail names two system errors and the temporary
// file it left. Too long for 255 bytes, the text still ends inside them whole: the path gives
// first, down to its file's name, then the reason's middle; at each width the raw cut of the
// whole text would fall inside a character or an escape.
TEST(SimErrorText, ATextTooLongForItsBytesLosesWholeCharactersAndKeepsTheFileNamedLast) {
  std::string euros, escapes, letters;
  for (int i = 0; i < 20; ++i) euros += "\xe2\x82\xac";
  for (int i = 0; i < 40; ++i) escapes += "\\xd0\\x96";
  for (int i = 0; i < 90; ++i) letters += "\xd0\x96";
  const std::string save = "/m.state.0123abcd.ljtdac-save";
  const std::string twoErrors =
      "cannot rename the temporary file over the state file: Transport endpoint is not "
      "connected; the temporary file is left, as it cannot be removed (cannot remove the "
      "temporary file: Transport endpoint is not connected)";
  const struct {
    const char *name;
    std::string reason, path;
    std::string end;  // what the text must end with: the file named last, as shown
  } cases[] = {
      {"two system errors, a folder of euro signs", twoErrors, "a" + euros + save, save},
      {"one error each, a folder of euro signs",
       "cannot rename the temporary file over the state file: Read-only file system; the "
       "temporary file is left, as it cannot be removed (cannot remove the temporary file: "
       "Read-only file system)",
       "a" + euros + save, save},
      {"a folder of control characters", twoErrors.substr(0, 150),
       "/tmp/" + std::string(30, '\x1b') + "\x1b" + save, save},
      {"a file name of control characters", twoErrors, "a/\x1b\x1b" + save.substr(1),
       "/\\x1b\\x1b" + save.substr(1)},
      {"a reason of escapes", "line 2: unknown key \"" + escapes + "\"...", "/tmp/a" + save, save},
      {"a reason of multi-byte characters", "cannot be read: " + letters, "a" + euros + save, save},
  };
  const std::string base = "Device state could not be saved: ";
  for (const auto &c : cases) {
    bool rawCutSplits = false;
    for (size_t width = 0; width < 4; ++width) {
      const std::string reason = std::string(width, 'x') + " " + c.reason;
      SimReset({});
      SetErrorDetail(1004, {reason, c.path});
      const std::string whole = base + reason + ": " + ShownPath(c.path);
      const std::string raw = whole.substr(0, ERROR_TEXT_SIZE - 1);
      rawCutSplits = rawCutSplits || !ValidUtf8(raw) || !WholeEscapes(raw);
      const std::string text = Text(1004);
      const std::string what = std::string(c.name) + ", width " + std::to_string(width) + ": ";
      ASSERT_GT(whole.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1)) << what << whole;
      // A unit is at most 4 bytes, so no more than 3 are left unused.
      EXPECT_LE(text.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 1)) << what << text;
      EXPECT_GE(text.size(), static_cast<size_t>(ERROR_TEXT_SIZE - 4)) << what << text;
      EXPECT_TRUE(ValidUtf8(text)) << what << text;
      EXPECT_TRUE(WholeEscapes(text)) << what << text;
      // The reason gives only when it and the file's name cannot both stand whole; even then
      // its start stays, which says what failed.
      const bool both = base.size() + reason.size() + 2 + 3 + c.end.size() < ERROR_TEXT_SIZE;
      const std::string kept = both ? reason + ": " : reason.substr(0, 100);
      EXPECT_EQ(text.rfind(base + kept, 0), 0u) << what << text;
      EXPECT_GE(text.size(), c.end.size());
      EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end) << what << text;
    }
    EXPECT_TRUE(rawCutSplits) << c.name << ": no width splits a character or an escape";
  }
  SimReset({});
}

}  // namespace
