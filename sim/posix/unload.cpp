// The shared library's unload: dlclose, or the end of the process. Run before the library's
// own objects are destroyed, so that the lock's state is still there.
#include <stdlib.h>

#include "sim/sim_unload.h"

namespace {
// The end of the process runs the functions given to atexit before any library's
// destructors; dlclose runs this library's after them. Set, it tells an exit from an unload.
bool exiting = false;

void AtExit() {
  exiting = true;
}

__attribute__((constructor)) void Loaded() {
  atexit(AtExit);
}

__attribute__((destructor)) void Unloaded() {
  SimUnload();
#if defined(LJTDAC_OWN_CXX_RUNTIME)
  // Only at an unload: at the end of the process the reserve goes with it, and a thread that
  // the process left running may still be using the runtime.
  if (!exiting)
    __gnu_cxx::__freeres();
#endif
}
}  // namespace
