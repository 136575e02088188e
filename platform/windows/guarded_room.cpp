#include "guarded_room.h"

#include <windows.h>

#include <string.h>
#include <atomic>
#include <mutex>

namespace {

// Room past the caller's size: far more than any text or array a driver means to write.
constexpr size_t kRoom = 64 * 1024;
// No-access memory before the buffer, at the least: a driver that counts back from the buffer's
// end by a 16-bit length lands in it.
constexpr size_t kBelow = 64 * 1024;
// The caller's size that the rooms made in advance hold; every buffer this program fills is
// smaller.
constexpr size_t kPreparedSize = 4096;
// Rooms made before the driver is loaded: more than any run of the program or recorder takes
// (one per failing call's text, one per array through the recorder).
constexpr size_t kPrepared = 16;
// The table the fault handler reads. When all of it has been used, the room that returned the
// longest ago is handed out again: only a driver thread that writes 255 calls late can then
// reach a later call.
constexpr size_t kSlots = 256;

enum State : int {
  kEmpty,    // no memory yet
  kReady,    // memory made, never handed out
  kArmed,    // inside a call: the buffer and its room may be written
  kRetired,  // its call returned: all of it is no-access
};

struct Slot {
  std::atomic<char *> region{nullptr};  // the whole reservation, set last
  size_t regionSize = 0;
  size_t capacity = 0;  // the most usable bytes it holds
  std::atomic<int> state{kEmpty};
  // Of its latest call, written before the state says armed.
  char *data = nullptr;
  size_t usable = 0;
  size_t size = 0;
  const char *who = "";
  const char *what = "";
  unsigned status = 0;
  uint64_t returned = 0;  // its place in the order the rooms were given back
};

Slot slots[kSlots];
std::mutex handing;      // taken to hand a room out or take it back, never by the fault handler
uint64_t givenBack = 0;  // rooms given back so far

size_t Page() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

size_t Granularity() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwAllocationGranularity;
}

size_t Usable(size_t size) {
  const size_t page = Page();
  return (size + kRoom + page - 1) / page * page;
}

// A reservation for capacity usable bytes: no-access below them, committed (and so never short
// of memory later) but no-access where they go, and a no-access page above them.
bool Make(Slot &slot, size_t capacity) {
  const size_t page = Page();
  const size_t grain = Granularity();
  const size_t size = (kBelow + capacity + page + grain - 1) / grain * grain;
  char *region = static_cast<char *>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  if (region == nullptr)
    return false;
  if (VirtualAlloc(region + size - page - capacity, capacity, MEM_COMMIT, PAGE_NOACCESS) ==
      nullptr) {
    VirtualFree(region, 0, MEM_RELEASE);
    return false;
  }
  slot.regionSize = size;
  slot.capacity = capacity;
  slot.state.store(kReady, std::memory_order_relaxed);
  slot.region.store(region, std::memory_order_release);
  return true;
}

// A ready room, a new one, or the one that returned the longest ago; nullptr when there is none.
Slot *Take(size_t usable) {
  Slot *oldest = nullptr;
  for (Slot &slot : slots) {
    const int state = slot.state.load(std::memory_order_relaxed);
    if (state == kReady && slot.capacity >= usable)
      return &slot;
    if (state == kRetired && slot.capacity >= usable &&
        (oldest == nullptr || slot.returned < oldest->returned))
      oldest = &slot;
  }
  for (Slot &slot : slots) {
    if (slot.state.load(std::memory_order_relaxed) == kEmpty)
      return Make(slot, usable) ? &slot : oldest;
  }
  return oldest;
}

void Append(char *line, size_t *n, const char *text) {
  while (*text != '\0' && *n < 255) line[(*n)++] = *text++;
}

void AppendNumber(char *line, size_t *n, size_t value) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0 && *n < 255) line[(*n)++] = digits[--count];
}

// Ends the process for a touch of slot's no-access memory at at. Only the table and the system
// are used: the faulting thread may hold any lock of the runtime's, or ours.
[[noreturn]] void End(const Slot &slot, int state, const char *at, bool wrote) {
  char line[256];
  size_t n = 0;
  Append(line, &n, slot.who);
  Append(line, &n, wrote ? " wrote " : " read ");
  if (state != kArmed) {
    Append(line, &n, "into its ");
    Append(line, &n, slot.what);
    Append(line, &n, " after the call returned");
  } else if (at < slot.data) {
    Append(line, &n, "before the start of the ");
    AppendNumber(line, &n, slot.size);
    Append(line, &n, "-byte ");
    Append(line, &n, slot.what);
    Append(line, &n, " it was given");
  } else {
    Append(line, &n, "past the ");
    AppendNumber(line, &n, slot.usable);
    Append(line, &n, " bytes of room it was given for a ");
    AppendNumber(line, &n, slot.size);
    Append(line, &n, "-byte ");
    Append(line, &n, slot.what);
  }
  Append(line, &n, ": the run ends here\n");
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), slot.status);
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for the calling process
}

// Any thread's access violation within a room's reservation ends the process, before Windows
// looks for a crash handler. The room is found by the address alone.
LONG CALLBACK Handle(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const char *at = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
  for (const Slot &slot : slots) {
    const char *region = slot.region.load(std::memory_order_acquire);
    if (region == nullptr || at < region || at >= region + slot.regionSize)
      continue;
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == kReady)  // never handed out, so not a driver's buffer
      break;
    End(slot, state, at, record->ExceptionInformation[0] != 0);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

bool PrepareOnce() {
  if (AddVectoredExceptionHandler(1, Handle) == nullptr)
    return false;  // a fault could not be caught: no room is handed out
  size_t made = 0;
  while (made < kPrepared && Make(slots[made], Usable(kPreparedSize))) ++made;
  return made > 0;
}

// Never 0, so that a terminator written in the room counts, and never ASCII, which a text is.
char Pattern(size_t i) {
  return static_cast<char>(0x80 | ((i * 37 + 11) & 0x7f));
}

}  // namespace

bool GuardedRoom::Prepare() {
  static const bool prepared = PrepareOnce();
  return prepared;
}

GuardedRoom::GuardedRoom(const char *caller, size_t size, const char *who, const char *what,
                         unsigned status)
    : size_(size), usable_(Usable(size)) {
  if (!Prepare())
    return;
  const std::lock_guard<std::mutex> hold(handing);
  Slot *slot = Take(usable_);
  if (slot == nullptr)
    return;
  char *region = slot->region.load(std::memory_order_relaxed);
  char *data = region + slot->regionSize - Page() - usable_;
  DWORD old = 0;
  if (!VirtualProtect(data, usable_, PAGE_READWRITE, &old))
    return;
  slot->data = data;
  slot->usable = usable_;
  slot->size = size;
  slot->who = who;
  slot->what = what;
  slot->status = status;
  slot->state.store(kArmed, std::memory_order_release);
  slot_ = static_cast<size_t>(slot - slots);
  base_ = data;
  memcpy(base_, caller, size);
  for (size_t i = size; i < usable_; ++i) base_[i] = Pattern(i);
}

GuardedRoom::~GuardedRoom() {
  if (base_ == nullptr)
    return;
  const std::lock_guard<std::mutex> hold(handing);
  Slot &slot = slots[slot_];
  // Retired before it is made no-access: a driver thread's write that faults from here on is
  // told as one after the call returned.
  slot.state.store(kRetired, std::memory_order_release);
  DWORD old = 0;
  VirtualProtect(base_, usable_, PAGE_NOACCESS, &old);
  slot.returned = ++givenBack;
}

uint64_t GuardedRoom::Overrun() const {
  size_t end = usable_;
  while (end > size_ && base_[end - 1] == Pattern(end - 1)) --end;
  return end - size_;
}
