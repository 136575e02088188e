#include "sim_unload.h"

#include "module/state_file.h"
#include "platform/process_lock.h"

void SimUnload() {
  TakeProcessLock();
  ReleaseDeviceLock(false);
  ReleaseProcessLock();
}
