#include "platform/process_lock.h"

#include <pthread.h>

namespace {
// Statically initialised: no constructor to order against other libraries' ones.
pthread_mutex_t processLock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void TakeProcessLock() {
  pthread_mutex_lock(&processLock);
}

void ReleaseProcessLock() {
  pthread_mutex_unlock(&processLock);
}
