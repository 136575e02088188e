#include "guarded_room.h"

#include <windows.h>

#include <string.h>
#include <atomic>
#include <mutex>
#include <new>

#include "run_end.h"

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
// Rooms under way at once, at the most: far more than a process has calls under way.
constexpr size_t kArmedAtMost = 256;
// A room is never handed out again, so that a driver thread's late write, however late, meets
// memory that no one may touch. The table holds every room of the process's life, in chunks
// made as they are needed: up to a million, each 192 KiB of address space that stays reserved.
constexpr size_t kChunkSlots = 1024;
constexpr size_t kChunks = 1024;

enum State : int {
  kReady,    // memory reserved, never handed out
  kArmed,    // inside a call: the buffer and its room may be written
  kRetired,  // its call returned: all of it is no-access for good
};

struct Slot {
  char *region = nullptr;  // the whole reservation
  size_t regionSize = 0;
  size_t capacity = 0;     // the most usable bytes it holds
  bool committed = false;  // its usable bytes committed in advance, no-access until armed
  std::atomic<int> state{kReady};
  // Of its call, written before the state says armed.
  char *data = nullptr;
  size_t usable = 0;
  size_t size = 0;
  const char *who = "";
  const char *what = "";
  unsigned status = 0;
};

std::atomic<Slot *> chunks[kChunks];
std::atomic<size_t> made{0};  // the slots whose region is set, which the fault handler reads
// Taken to make, hand out or take back a room, never by the fault handler.
std::mutex handing;
size_t preparedTaken = 0;  // of the first kPrepared slots, those handed out
size_t armed = 0;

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

Slot &At(size_t index) {
  return chunks[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
}

// The next slot of the table, with a reservation for capacity usable bytes: no-access below
// them, and no-access above them to the end of the reservation (a page at the least). With
// commit, the usable bytes are committed now, no-access, so that the room cannot be short of
// memory later. nullptr when the table is full or the system has no memory left.
Slot *Make(size_t capacity, bool commit) {
  const size_t index = made.load(std::memory_order_relaxed);
  if (index >= kChunks * kChunkSlots)
    return nullptr;
  std::atomic<Slot *> &chunk = chunks[index / kChunkSlots];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    void *memory =
        VirtualAlloc(nullptr, kChunkSlots * sizeof(Slot), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr)
      return nullptr;
    Slot *slots = static_cast<Slot *>(memory);
    for (size_t i = 0; i < kChunkSlots; ++i) new (slots + i) Slot;
    chunk.store(slots, std::memory_order_release);
  }
  const size_t page = Page();
  const size_t grain = Granularity();
  const size_t size = (kBelow + capacity + page + grain - 1) / grain * grain;
  char *region = static_cast<char *>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  if (region == nullptr)
    return nullptr;
  if (commit && VirtualAlloc(region + kBelow, capacity, MEM_COMMIT, PAGE_NOACCESS) == nullptr) {
    VirtualFree(region, 0, MEM_RELEASE);
    return nullptr;
  }
  Slot &slot = At(index);
  slot.region = region;
  slot.regionSize = size;
  slot.capacity = capacity;
  slot.committed = commit;
  made.store(index + 1, std::memory_order_release);
  return &slot;
}

// A room for usable bytes that was never handed out: one made in advance, or a new one.
Slot *Take(size_t usable) {
  if (armed >= kArmedAtMost)
    return nullptr;
  while (preparedTaken < kPrepared && preparedTaken < made.load(std::memory_order_relaxed)) {
    Slot &slot = At(preparedTaken);
    if (slot.capacity < usable)
      break;
    ++preparedTaken;
    return &slot;
  }
  return Make(usable, false);
}

// Ends the process for a touch of slot's no-access memory at at. Only the table and the system
// are used: the faulting thread may hold any lock of the runtime's, or ours.
[[noreturn]] void End(const Slot &slot, int state, const char *at, bool wrote) {
  char line[256];
  size_t n = 0;
  AppendText(line, &n, slot.who);
  AppendText(line, &n, wrote ? " wrote " : " read ");
  if (state != kArmed) {
    AppendText(line, &n, "into its ");
    AppendText(line, &n, slot.what);
    AppendText(line, &n, " after the call returned");
  } else if (at < slot.data) {
    AppendText(line, &n, "before the start of the ");
    AppendNumber(line, &n, slot.size);
    AppendText(line, &n, "-byte ");
    AppendText(line, &n, slot.what);
    AppendText(line, &n, " it was given");
  } else {
    AppendText(line, &n, "past the ");
    AppendNumber(line, &n, slot.usable);
    AppendText(line, &n, " bytes of room it was given for a ");
    AppendNumber(line, &n, slot.size);
    AppendText(line, &n, "-byte ");
    AppendText(line, &n, slot.what);
  }
  AppendText(line, &n, ": the run ends here\n");
  EndTheRun(line, n, slot.status);
}

// Any thread's access violation within a room's reservation ends the process, before Windows
// looks for a crash handler. The room is found by the address alone.
LONG CALLBACK Handle(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const char *at = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
  const size_t count = made.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const Slot &slot = At(i);
    if (at < slot.region || at >= slot.region + slot.regionSize)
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
  const std::lock_guard<std::mutex> hold(handing);
  size_t count = 0;
  while (count < kPrepared && Make(Usable(kPreparedSize), true) != nullptr) ++count;
  return count > 0;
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
  char *data = slot->region + kBelow;
  DWORD old = 0;
  const bool writable = slot->committed
                            ? VirtualProtect(data, usable_, PAGE_READWRITE, &old) != 0
                            : VirtualAlloc(data, usable_, MEM_COMMIT, PAGE_READWRITE) != nullptr;
  if (!writable)
    return;  // the slot stays ready, and is never handed out again
  slot->data = data;
  slot->usable = usable_;
  slot->size = size;
  slot->who = who;
  slot->what = what;
  slot->status = status;
  slot->state.store(kArmed, std::memory_order_release);
  ++armed;
  slot_ = slot;
  base_ = data;
  memcpy(base_, caller, size);
  for (size_t i = size; i < usable_; ++i) base_[i] = Pattern(i);
}

GuardedRoom::~GuardedRoom() {
  if (base_ == nullptr)
    return;
  const std::lock_guard<std::mutex> hold(handing);
  Slot &slot = *static_cast<Slot *>(slot_);
  // Retired before its memory goes: a driver thread's write that faults from here on is told
  // as one after the call returned. The memory is given back, its addresses never.
  slot.state.store(kRetired, std::memory_order_release);
  VirtualFree(base_, usable_, MEM_DECOMMIT);
  --armed;
}

uint64_t GuardedRoom::Overrun() const {
  size_t end = usable_;
  while (end > size_ && base_[end - 1] == Pattern(end - 1)) --end;
  return end - size_;
}
