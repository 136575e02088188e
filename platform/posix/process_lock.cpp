#include "platform/process_lock.h"

#include <pthread.h>

namespace {
// Statically initialised: no constructor to order against other libraries' ones.
pthread_mutex_t processLock = PTHREAD_MUTEX_INITIALIZER;
bool forkHandlersSet = false;  // read and written with the lock held
unsigned forks = 0;

// A fork() in another thread while one is inside a request would give the child the lock
// held by a thread that the child does not have, and its first call would wait forever: the
// fork waits for the lock instead, and each side lets go of it afterwards.
void BeforeFork() {
  pthread_mutex_lock(&processLock);
}
void AfterForkInParent() {
  pthread_mutex_unlock(&processLock);
}
void AfterForkInChild() {
  ++forks;
  pthread_mutex_unlock(&processLock);
}
}  // namespace

void TakeProcessLock() {
  pthread_mutex_lock(&processLock);
  // Set at the first call rather than by a constructor, which the lock must not depend on.
  // glibc drops them again when the library that set them is unloaded.
  if (!forkHandlersSet) {
    forkHandlersSet = true;
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  }
}

void ReleaseProcessLock() {
  pthread_mutex_unlock(&processLock);
}

unsigned ForksSinceFirstLock() {
  return forks;
}
