// The system calls that the file layer makes, each through one table entry (as SQLite's
// aSyscall[]), so that a test may fail any of them in-process (the Nth call of a name, with
// the error the system would give) or put a stand-in of its own in the call's place. Nothing
// changes unless a test asks; the table is the programs' own, not a copy built for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Any function, as a table entry keeps a stand-in; it is called as the system call's own type.
using SystemCallPointer = void (*)();

struct SystemCall {
  const char *name;           // as the system names it: "open", "renameat2", "MoveFileExW"
  unsigned calls;             // made since the last ResetSystemCalls
  unsigned failAt;            // the first call (counted from 1) that fails; 0: none
  unsigned failing;           // how many calls in a row fail from there
  uint32_t error;             // errno or GetLastError() of those failures
  SystemCallPointer standIn;  // called instead of the system call; nullptr: the system's
};

// The platform's table, and how many entries it has.
SystemCall *SystemCalls(size_t *count);

// Counts every call from 0 again, fails none, and takes every stand-in out.
void ResetSystemCalls();

// Fails the nth call of name from now with error, and the times - 1 calls after it; false
// when the file layer makes no call of that name.
bool FailSystemCall(const char *name, unsigned nth, uint32_t error, unsigned times = 1);

// Calls standIn, a function of the system call's own type and calling convention, in place of
// the system call name; false when the file layer makes no call of that name.
bool ReplaceSystemCall(const char *name, SystemCallPointer standIn);

// Counts a call of entry and tells whether it is the one to fail.
bool SystemCallFails(SystemCall &entry);
