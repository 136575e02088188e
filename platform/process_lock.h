// One lock for the whole process, for a library whose state is one per process and whose
// callers may be several threads. It is ready before any constructor runs and never freed,
// so that a call during another library's start-up or exit finds it.
#pragma once

void TakeProcessLock();
void ReleaseProcessLock();

// How many fork()s lie between the process that first took the lock and this one: 0 in that
// process (and always on Windows), 1 in its child, 2 in a child of that child. A fork waits
// for the request under way in another thread, so that the child finds the lock free and the
// state whole.
unsigned ForksSinceFirstLock();
