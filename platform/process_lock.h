// One lock for the whole process, for a library whose state is one per process and whose
// callers may be several threads. It is ready before any constructor runs and never freed,
// so that a call during another library's start-up or exit finds it.
#pragma once

void TakeProcessLock();
void ReleaseProcessLock();
