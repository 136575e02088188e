// The guarded rooms as the fault handler finds them: by the faulting address, from any thread,
// on either side of the buffer and after the call returned; and what the program does when no
// room is left.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/error_text.h"
#include "ljtdac/labjackud.h"
#include "platform/windows/guarded_room.h"

namespace {

struct Spill {
  char *at;
  size_t count;
};

DWORD WINAPI SpillOut(void *argument) {
  const Spill *spill = static_cast<const Spill *>(argument);
  memset(spill->at, 'W', spill->count);
  return 0;
}

// count bytes at at, written by a thread of its own that the caller waits for.
void WriteFromAnotherThread(char *at, size_t count) {
  Spill spill = {at, count};
  const HANDLE worker = CreateThread(nullptr, 0, SpillOut, &spill, 0, nullptr);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
}

const char kPast[] =
    "^test: the driver's ErrorToString wrote past the 69632 bytes of room it was given for a "
    "256-byte text: the run ends here\n$";
const char kBefore[] =
    "^test: the driver's ErrorToString wrote before the start of the 256-byte text it was "
    "given: the run ends here\n$";
const char kLate[] =
    "^test: the driver's ErrorToString wrote into its text after the call returned: the run "
    "ends here\n$";

TEST(RoomTableDeathTest, AnotherThreadsWritePastTheRoomEndsTheProcess) {
  EXPECT_EXIT(
      {
        char caller[ERROR_TEXT_SIZE] = {};
        const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                               3);
        WriteFromAnotherThread(room.data(), 70000);
        exit(0);
      },
      testing::ExitedWithCode(3), kPast);
}

TEST(RoomTableDeathTest, AWriteBeforeTheBufferEndsTheProcess) {
  for (size_t before : {static_cast<size_t>(1), static_cast<size_t>(65536)}) {
    EXPECT_EXIT(
        {
          char caller[ERROR_TEXT_SIZE] = {};
          const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                                 3);
          WriteFromAnotherThread(room.data() - before, before);
          exit(0);
        },
        testing::ExitedWithCode(3), kBefore)
        << before;
  }
}

TEST(RoomTableDeathTest, AWriteAfterTheCallReturnedEndsTheProcess) {
  EXPECT_EXIT(
      {
        char caller[ERROR_TEXT_SIZE] = {};
        char *kept = nullptr;
        {
          const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                                 3);
          kept = room.data();
        }
        // The next call's room is elsewhere: the late write cannot land in it.
        const GuardedRoom next(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                               3);
        if (next.data() == kept)
          exit(1);
        WriteFromAnotherThread(kept, 4);
        exit(0);
      },
      testing::ExitedWithCode(3), kLate);
}

// count bytes at at, written by 64 threads at once.
void WriteFromManyThreads(char *at, size_t count) {
  Spill spill = {at, count};
  HANDLE workers[64];
  for (HANDLE &worker : workers) worker = CreateThread(nullptr, 0, SpillOut, &spill, 0, nullptr);
  WaitForMultipleObjects(64, workers, TRUE, INFINITE);
}

// However many of the driver's threads fault at once, one line is written: the first's.
TEST(RoomTableDeathTest, ThreadsFaultingAtOnceWriteOneLine) {
  for (const size_t before : {static_cast<size_t>(0), static_cast<size_t>(4096)}) {
    EXPECT_EXIT(
        {
          char caller[ERROR_TEXT_SIZE] = {};
          const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                                 3);
          if (before > 0)
            WriteFromManyThreads(room.data() - before, before);
          else
            WriteFromManyThreads(room.data(), 70000);
          exit(0);
        },
        testing::ExitedWithCode(3), before > 0 ? kBefore : kPast)
        << before;
  }
}

// A late write is caught however many rooms were handed out since: no room's address is ever
// handed out again.
TEST(RoomTableDeathTest, ALateWriteIsCaughtAfterAThousandRooms) {
  EXPECT_EXIT(
      {
        char caller[ERROR_TEXT_SIZE] = {};
        char *kept = nullptr;
        {
          const GuardedRoom room(caller, sizeof caller, "test: the driver's ErrorToString", "text",
                                 3);
          kept = room.data();
        }
        for (int i = 0; i < 1000; ++i) {
          const GuardedRoom later(caller, sizeof caller, "test: later", "text", 3);
          if (later.data() == nullptr || later.data() == kept)
            exit(1);
        }
        const GuardedRoom now(caller, sizeof caller, "test: now", "text", 3);
        WriteFromAnotherThread(kept, 4);
        exit(0);
      },
      testing::ExitedWithCode(3), kLate);
}

// A room's address is not handed out again while others are left.
TEST(RoomTable, ARoomThatReturnedIsNotHandedOutAgainSoon) {
  char caller[ERROR_TEXT_SIZE] = {};
  std::set<char *> seen;
  for (int i = 0; i < 100; ++i) {
    const GuardedRoom room(caller, sizeof caller, "test", "text", 3);
    ASSERT_NE(room.data(), nullptr) << i;
    EXPECT_TRUE(seen.insert(room.data()).second) << "room " << i << " reused";
  }
}

// With every room in use, the program's text is its own word that none could be had, and the
// driver is not called: the binding, which finds no driver here, answers once a room is free.
TEST(RoomTable, WithNoRoomLeftTheDriverGetsNoBuffer) {
  char caller[ERROR_TEXT_SIZE] = {};
  std::vector<std::unique_ptr<GuardedRoom>> held;
  for (;;) {
    held.emplace_back(new GuardedRoom(caller, sizeof caller, "test", "text", 3));
    if (held.back()->data() == nullptr)
      break;
    ASSERT_LT(held.size(), 100000u);
  }
  EXPECT_GE(held.size(), 17u);  // more than those made in advance
  char text[ERROR_TEXT_SIZE];
  FetchErrorText(1001, text);
  EXPECT_STREQ(text,
               "(the driver's text for this code could not be fetched safely: no guarded memory)");
  held.clear();
  FetchErrorText(1001, text);
  EXPECT_STREQ(text, "Error 1001, with no text: labjackud.dll is not loaded");
}

}  // namespace
