// The shared library's unload: dlclose, or the end of the process. Run before the library's
// own objects are destroyed, so that the lock's state is still there.
#include "sim/sim_unload.h"

namespace {
__attribute__((destructor)) void Unloaded() {
  SimUnload();
#if defined(LJTDAC_OWN_CXX_RUNTIME)
  __gnu_cxx::__freeres();
#endif
}
}  // namespace
