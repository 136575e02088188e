#include "guarded_room.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

// Room past the caller's size: far more than any text or array a driver means to write.
constexpr size_t kRoom = 64 * 1024;

// The rooms this thread is inside of, innermost first: a program's room, and within its call
// the recorder's own.
thread_local GuardedRoom *innermost = nullptr;

// Never 0, so that a terminator written in the room counts, and never ASCII, which a text is.
char Pattern(size_t i) {
  return static_cast<char>(0x80 | ((i * 37 + 11) & 0x7f));
}

}  // namespace

struct GuardedRoomFault {
  // A write to the no-access page of one of this thread's rooms ends the process here, before
  // Windows looks for a crash handler.
  static LONG CALLBACK Handle(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
      return EXCEPTION_CONTINUE_SEARCH;
    const char *at = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
    for (const GuardedRoom *room = innermost; room != nullptr; room = room->outer_) {
      const char *guard = room->base_ + room->usable_;
      if (at < guard || at >= guard + room->page_)
        continue;
      char line[256];
      const int n = snprintf(line, sizeof line,
                             "%s wrote past the %zu bytes of room it was given for a %zu-byte "
                             "%s: the run ends here\n",
                             room->who_, room->usable_, room->size_, room->what_);
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, n > 0 ? static_cast<DWORD>(n) : 0, &written,
                nullptr);
      TerminateProcess(GetCurrentProcess(), room->status_);
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
};

GuardedRoom::GuardedRoom(const char *caller, size_t size, const char *who, const char *what,
                         unsigned status)
    : size_(size), who_(who), what_(what), status_(status) {
  static const PVOID handler = AddVectoredExceptionHandler(1, GuardedRoomFault::Handle);
  if (handler == nullptr)
    return;  // a fault could not be caught: the caller's buffer goes to the driver instead
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  page_ = system.dwPageSize;
  usable_ = (size + kRoom + page_ - 1) / page_ * page_;
  base_ = static_cast<char *>(
      VirtualAlloc(nullptr, usable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  if (base_ != nullptr && !VirtualProtect(base_ + usable_, page_, PAGE_NOACCESS, &old)) {
    VirtualFree(base_, 0, MEM_RELEASE);
    base_ = nullptr;
  }
  if (base_ == nullptr)
    return;
  memcpy(base_, caller, size);
  for (size_t i = size; i < usable_; ++i) base_[i] = Pattern(i);
  outer_ = innermost;
  innermost = this;
}

GuardedRoom::~GuardedRoom() {
  if (base_ == nullptr)
    return;
  innermost = outer_;
  VirtualFree(base_, 0, MEM_RELEASE);
}

uint64_t GuardedRoom::Overrun() const {
  size_t end = usable_;
  while (end > size_ && base_[end - 1] == Pattern(end - 1)) --end;
  return end - size_;
}
