// A buffer that a driver fills, handed to it as a copy with ample room after it and, past that,
// a page that the process may not touch. A driver may write past what it was promised (a text
// of 299 bytes, say); what it writes in the room reaches neither the caller's memory nor ours,
// and is counted. A driver that writes past even the room touches the page: the process then
// ends at once, saying so in one line on stderr, with the status its caller chose; nothing
// after that call runs, so nothing can report a value that the driver spoiled.
#pragma once

#include <stddef.h>
#include <stdint.h>

class GuardedRoom {
 public:
  // A copy of the caller's size bytes. who names, for the line on stderr, the program and the
  // driver's function that fills the room ("ljtdac: the driver's ErrorToString"), and what the
  // buffer holds ("text"); status is the process's exit status when the driver touches the page.
  GuardedRoom(const char *caller, size_t size, const char *who, const char *what, unsigned status);
  ~GuardedRoom();
  GuardedRoom(const GuardedRoom &) = delete;
  GuardedRoom &operator=(const GuardedRoom &) = delete;

  // nullptr when the memory could not be had.
  char *data() const {
    return base_;
  }

  // The bytes the driver wrote past the caller's size, up to the last byte it changed.
  uint64_t Overrun() const;

 private:
  friend struct GuardedRoomFault;

  size_t size_;
  size_t usable_ = 0;  // the caller's size and the room, whole pages
  size_t page_ = 0;
  char *base_ = nullptr;
  const char *who_;
  const char *what_;
  unsigned status_;
  GuardedRoom *outer_ = nullptr;  // the room of a call this thread is inside of, or nullptr
};
