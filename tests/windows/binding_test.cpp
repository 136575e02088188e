// The binding's guard on array addresses, its search for the driver and its texts, without a
// driver DLL.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "driver/windows/address_guard.h"
#include "driver/windows/binding_text.h"
#include "ljtdac/labjackud.h"
#include "platform/windows/dll_loading.h"
#include "platform/windows/guarded_room.h"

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

// A fault that nothing claims ends a death test's child with this status, at once: no crash
// dialog or debugger, either of which would wait for a person.
constexpr UINT kUnclaimedFault = 42;

LONG WINAPI EndUnclaimed(EXCEPTION_POINTERS *) {
  TerminateProcess(GetCurrentProcess(), kUnclaimedFault);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The line that a room's fault writes, for a 256-byte text of the test's.
constexpr char kPastRoom[] =
    "^test: the driver's ErrorToString wrote past the \\d+ bytes of room it was given for a "
    "256-byte text: the run ends here\n$";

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

// A driver that is there but misses a DLL of its own is told so, not to be installed.
TEST(BindingText, NamesTheDriversMissingDllFor126) {
  char text[ERROR_TEXT_SIZE];
  BindingErrorText(1100, 126, nullptr, text,
                   "it needs ljdep.dll, which is in neither ljtdac.exe's folder nor System32");
  EXPECT_TRUE(EndsWith(text,
                       " (Windows error 126): it needs ljdep.dll, which is in neither "
                       "ljtdac.exe's folder nor System32"))
      << text;
  EXPECT_EQ(std::string(text).find("install"), std::string::npos) << text;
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

// A system for the search: which full paths hold what, and every call the search made.
struct FakeSystem {
  bool knowsFlag = true;                 // Windows 7 without KB2533623 refuses the flag
  DWORD searched = ERROR_MOD_NOT_FOUND;  // what the flag's search finds: 0 loads
  std::wstring program = L"C:\\Program Files\\ljtdac\\bin\\ljtdac.exe";  // empty: the call fails
  std::map<std::wstring, DWORD> files;  // full path -> 0 (loads) or the error of its load
  std::vector<std::wstring> folders;    // full paths that are folders
  std::vector<std::wstring> calls;
};
FakeSystem fake;
const HMODULE kLoaded = reinterpret_cast<HMODULE>(static_cast<intptr_t>(0x10000));

const DllLoader kFakeLoader = {
    [](const char *name, DWORD flags) -> HMODULE {
      fake.calls.push_back(L"search " + std::wstring(name, name + strlen(name)) +
                           (flags == LOAD_LIBRARY_SEARCH_DEFAULT_DIRS ? L" default dirs" : L" ?"));
      const DWORD error = fake.knowsFlag ? fake.searched : ERROR_INVALID_PARAMETER;
      SetLastError(error);
      return error == 0 ? kLoaded : nullptr;
    },
    [](const wchar_t *path) -> HMODULE {
      fake.calls.push_back(L"load " + std::wstring(path));
      const auto found = fake.files.find(path);
      const DWORD error = found == fake.files.end() ? ERROR_MOD_NOT_FOUND : found->second;
      SetLastError(error);
      return error == 0 ? kLoaded : nullptr;
    },
    [](wchar_t *buffer, DWORD size) -> DWORD {
      // As Windows does: cut to the buffer, and the buffer's size returned.
      if (fake.program.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      const size_t length = fake.program.size() < size ? fake.program.size() : size - 1;
      fake.program.copy(buffer, length);
      buffer[length] = L'\0';
      return length < fake.program.size() ? size : static_cast<DWORD>(length);
    },
    [](wchar_t *buffer, UINT size) -> UINT {
      const std::wstring system = L"C:\\Windows\\system32";
      if (size <= system.size())
        return static_cast<UINT>(system.size() + 1);
      system.copy(buffer, system.size());
      buffer[system.size()] = L'\0';
      return static_cast<UINT>(system.size());
    },
    []() -> BOOL {
      fake.calls.push_back(L"drop current folder");
      return TRUE;
    },
    [](const wchar_t *path, DWORD flags) -> HMODULE {
      const DWORD flagged = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
      fake.calls.push_back(L"load " + std::wstring(path) +
                           (flags == flagged ? L" its folder and System32"
                            : flags == LOAD_LIBRARY_SEARCH_DEFAULT_DIRS ? L" default dirs"
                                                                        : L" ?"));
      const auto found = fake.files.find(path);
      const DWORD error = !fake.knowsFlag             ? ERROR_INVALID_PARAMETER
                          : found == fake.files.end() ? ERROR_MOD_NOT_FOUND
                                                      : found->second;
      SetLastError(error);
      return error == 0 ? kLoaded : nullptr;
    },
    [](const wchar_t *path) -> DWORD {
      for (const std::wstring &folder : fake.folders) {
        if (folder == path)
          return FILE_ATTRIBUTE_DIRECTORY;
      }
      return fake.files.count(path) != 0 ? FILE_ATTRIBUTE_NORMAL : INVALID_FILE_ATTRIBUTES;
    },
};

TEST(BindingSearch, FallsBackToFullPathsWhereTheFlagIsRefused) {
  const std::wstring beside = L"C:\\Program Files\\ljtdac\\bin\\labjackud.dll";
  const std::wstring system = L"C:\\Windows\\system32\\labjackud.dll";
  const std::wstring longFolder = L"C:\\" + std::wstring(300, L'd');
  const std::wstring search = L"search labjackud.dll default dirs";
  const std::wstring drop = L"drop current folder";
  const struct {
    const char *what;
    bool knowsFlag;
    DWORD searched;
    std::wstring program;
    std::map<std::wstring, DWORD> files;
    DWORD error;  // 0: loaded
    std::vector<std::wstring> calls;
  } cases[] = {
      {"flag known, found", true, 0, fake.program, {{beside, 0}}, 0, {search}},
      // Only the flag's refusal leads to the other search.
      {"flag known, not found",
       true,
       ERROR_MOD_NOT_FOUND,
       fake.program,
       {{beside, 0}},
       126,
       {search}},
      {"flag known, the other width", true, ERROR_BAD_EXE_FORMAT, fake.program, {}, 193, {search}},
      {"refused, beside the program",
       false,
       0,
       fake.program,
       {{beside, 0}, {system, 0}},
       0,
       {search, drop, L"load " + beside}},
      {"refused, in System32",
       false,
       0,
       fake.program,
       {{system, 0}},
       0,
       {search, drop, L"load " + beside, L"load " + system}},
      {"refused, nowhere",
       false,
       0,
       fake.program,
       {},
       126,
       {search, drop, L"load " + beside, L"load " + system}},
      // A DLL that is there but will not load ends the search, as the flag's search does.
      {"refused, the other width beside",
       false,
       0,
       fake.program,
       {{beside, ERROR_BAD_EXE_FORMAT}, {system, 0}},
       193,
       {search, drop, L"load " + beside}},
      {"refused, a folder past MAX_PATH",
       false,
       0,
       longFolder + L"\\ljtdac.exe",
       {{longFolder + L"\\labjackud.dll", 0}},
       0,
       {search, drop, L"load " + longFolder + L"\\labjackud.dll"}},
      {"refused, the program's path unknown",
       false,
       0,
       L"",
       {{beside, 0}},
       126,
       {search, drop, L"load " + system}},
  };
  const std::wstring program = fake.program;
  for (const auto &c : cases) {
    fake.knowsFlag = c.knowsFlag;
    fake.searched = c.searched;
    fake.program = c.program;
    fake.files = c.files;
    fake.calls.clear();
    DWORD error = 12345;
    const HMODULE dll = LoadDriverDll(kFakeLoader, &error);
    EXPECT_EQ(dll, c.error == 0 ? kLoaded : nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(fake.calls, c.calls) << c.what;
    fake.program = program;
  }
}

// A folder named labjackud.dll beside the program is no driver: the search goes on to
// System32's, whether the flag's search stopped at the folder or Windows refuses the flag.
TEST(BindingSearch, GoesPastAFolderNamedAsTheDriver) {
  const std::wstring beside = L"C:\\Program Files\\ljtdac\\bin\\labjackud.dll";
  const std::wstring system = L"C:\\Windows\\system32\\labjackud.dll";
  const std::wstring search = L"search labjackud.dll default dirs";
  const std::wstring drop = L"drop current folder";
  const struct {
    const char *what;
    bool knowsFlag;
    std::map<std::wstring, DWORD> files;
    DWORD error;  // 0: loaded
    std::vector<std::wstring> calls;
  } cases[] = {
      {"flag known", true, {{system, 0}}, 0, {search, L"load " + system + L" default dirs"}},
      {"flag known, nothing in System32",
       true,
       {},
       126,
       {search, L"load " + system + L" default dirs"}},
      {"refused", false, {{system, 0}}, 0, {search, drop, L"load " + system}},
  };
  for (const auto &c : cases) {
    fake.knowsFlag = c.knowsFlag;
    fake.searched = ERROR_ACCESS_DENIED;  // as Windows' search meets the folder
    fake.files = c.files;
    fake.folders = {beside};
    fake.calls.clear();
    DWORD error = 12345;
    const HMODULE dll = LoadDriverDll(kFakeLoader, &error);
    EXPECT_EQ(dll, c.error == 0 ? kLoaded : nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(fake.calls, c.calls) << c.what;
    wchar_t path[32768];
    EXPECT_EQ(DriverDllPath(kFakeLoader, path), !c.files.empty()) << c.what;
  }
  fake.folders.clear();
  fake.searched = ERROR_MOD_NOT_FOUND;
  fake.knowsFlag = true;
}

// The recorder's load of the real driver by its full path: its own DLLs from its folder and
// System32, and where Windows refuses those flags, the full path after the current folder is
// dropped from the search.
TEST(BindingSearch, LoadsAFullPathWithItsDllsFromItsFolderAndSystem32) {
  const std::wstring real = L"D:\\vendor\\labjackud.dll";
  const std::wstring flagged = L"load " + real + L" its folder and System32";
  const std::wstring drop = L"drop current folder";
  const struct {
    const char *what;
    bool knowsFlag;
    std::map<std::wstring, DWORD> files;
    DWORD error;  // 0: loaded
    std::vector<std::wstring> calls;
  } cases[] = {
      {"flags known, found", true, {{real, 0}}, 0, {flagged}},
      {"flags known, not there", true, {}, 126, {flagged}},
      {"flags known, a DLL of its own missing",
       true,
       {{real, ERROR_MOD_NOT_FOUND}},
       126,
       {flagged}},
      {"flags known, the other width", true, {{real, ERROR_BAD_EXE_FORMAT}}, 193, {flagged}},
      {"refused, found", false, {{real, 0}}, 0, {flagged, drop, L"load " + real}},
      {"refused, not there", false, {}, 126, {flagged, drop, L"load " + real}},
  };
  for (const auto &c : cases) {
    fake.knowsFlag = c.knowsFlag;
    fake.files = c.files;
    fake.calls.clear();
    DWORD error = 12345;
    const HMODULE dll = LoadDllAt(kFakeLoader, real.c_str(), &error);
    EXPECT_EQ(dll, c.error == 0 ? kLoaded : nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(fake.calls, c.calls) << c.what;
  }
  fake.knowsFlag = true;
}

// What a driver writes past the caller's buffer is counted to the last byte it changed, for
// texts of every length around the buffer's end and characters of all of ASCII: the room's
// pattern is never a byte that a text holds, nor its terminator.
TEST(GuardedRoom, CountsExactlyWhatATextWritesPastTheBuffer) {
  char caller[ERROR_TEXT_SIZE];
  memset(caller, 0, sizeof caller);
  for (size_t length = 240; length < 700; ++length) {
    const GuardedRoom room(caller, sizeof caller, "test", "text", 3);
    ASSERT_NE(room.data(), nullptr);
    for (size_t i = 0; i < length; ++i)
      room.data()[i] = static_cast<char>(1 + (i * 7 + length) % 127);
    room.data()[length] = '\0';
    const uint64_t past = length + 1 > sizeof caller ? length + 1 - sizeof caller : 0;
    EXPECT_EQ(room.Overrun(), past) << length;
  }
}

TEST(GuardedRoomDeathTest, AWritePastAllTheRoomEndsTheProcessSayingWhose) {
  EXPECT_EXIT(
      {
        char caller[ERROR_TEXT_SIZE] = {};
        const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                               3);
        memset(room.data(), 'L', 70000);
        exit(0);
      },
      testing::ExitedWithCode(3),
      "^test: the driver's ErrorToString wrote past the \\d+ bytes of room it was given for a "
      "256-byte text: the run ends here\n$");
}

// A driver that writes a byte at a time touches the guard page first at its first byte: that
// byte is the room's too.
TEST(GuardedRoomDeathTest, AByteByByteWriteEndsAtTheGuardsFirstByte) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(EndUnclaimed);
        char caller[ERROR_TEXT_SIZE] = {};
        const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                               3);
        volatile char *text = room.data();
        for (size_t i = 0;; ++i) text[i] = 'L';
      },
      testing::ExitedWithCode(3), kPastRoom);
}

// A room that has ended is known as ended: a write where its guard page stood is one made after
// the call returned, never taken for the overrun of a call still under way. The room's object is
// kept in storage that outlives it, as a frame of the stack may.
TEST(GuardedRoomDeathTest, ARoomThatHasEndedClaimsNoFault) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(EndUnclaimed);
        char caller[ERROR_TEXT_SIZE] = {};
        alignas(GuardedRoom) unsigned char storage[sizeof(GuardedRoom)];
        GuardedRoom *room = new (storage)
            GuardedRoom(caller, sizeof caller, "test: the driver's ErrorToString", "text", 3);
        ASSERT_NE(room->data(), nullptr);
        // The room is one read-write region; its guard page follows it.
        MEMORY_BASIC_INFORMATION region;
        ASSERT_NE(VirtualQuery(room->data(), &region, sizeof region), 0u);
        volatile char *guard = room->data() + region.RegionSize;
        room->~GuardedRoom();
        *guard = 'L';
        exit(0);
      },
      testing::ExitedWithCode(3),
      "^test: the driver's ErrorToString wrote into its text after the call returned: the run "
      "ends here\n$");
}

}  // namespace
