// A buffer that a driver fills, handed to it as a copy with ample room after it and, around
// that, memory that the process may not touch. A driver may write past what it was promised (a
// text of 299 bytes, say); what it writes in the room reaches neither the caller's memory nor
// ours, and is counted. A driver that touches the memory around the room, from any thread of
// its own, ends the process at once, saying so in one line on stderr, with the status its
// caller chose; nothing after that call runs, so nothing can report a value that the driver
// spoiled. That memory lies past the room (60 KiB and more of it), before the buffer (64 KiB),
// and, once the call has returned, over the whole room for good: a room's address is never
// handed out again, so a late write from a driver's thread, however late, never lands in a
// later call. Each room keeps 192 KiB of address space reserved for the rest of the process's
// life; its memory is given back when its call returns.
#pragma once

#include <stddef.h>
#include <stdint.h>

class GuardedRoom {
 public:
  // Makes, once, the rooms that a run needs and the handler that ends it: called before the
  // driver is loaded, so that a driver that takes all the memory or address space there is
  // cannot leave a call without a room. Later rooms are made as they are needed. false when
  // none could be made.
  static bool Prepare();

  // A copy of the caller's size bytes. who names, for the line on stderr, the program and the
  // driver's function that fills the room ("ljtdac: the driver's ErrorToString"), and what the
  // buffer holds ("text"); status is the process's exit status when the driver touches the
  // memory around the room. who and what must outlive the process (string literals).
  GuardedRoom(const char *caller, size_t size, const char *who, const char *what, unsigned status);
  ~GuardedRoom();
  GuardedRoom(const GuardedRoom &) = delete;
  GuardedRoom &operator=(const GuardedRoom &) = delete;

  // nullptr when no room could be had (the address space used up, or 256 rooms under way at
  // once): the caller then hands the driver no buffer at all.
  char *data() const {
    return base_;
  }

  // The bytes the driver wrote past the caller's size, up to the last byte it changed.
  uint64_t Overrun() const;

 private:
  size_t size_;
  size_t usable_ = 0;  // the caller's size and the room, whole pages
  char *base_ = nullptr;
  void *slot_ = nullptr;  // its entry in the table of rooms
};
