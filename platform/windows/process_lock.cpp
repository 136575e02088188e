#include "platform/process_lock.h"

#include <windows.h>

namespace {
// A slim reader/writer lock needs no initialisation call and no teardown, so that a DLL can
// use it from DllMain's time on without a constructor (Windows Vista and later).
SRWLOCK processLock = SRWLOCK_INIT;
}  // namespace

void TakeProcessLock() {
  AcquireSRWLockExclusive(&processLock);
}

void ReleaseProcessLock() {
  ReleaseSRWLockExclusive(&processLock);
}

// Windows has no fork.
unsigned ForksSinceFirstLock() {
  return 0;
}
