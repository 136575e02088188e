// The DLL's unload by FreeLibrary. At the end of the process (reserved set) Windows has
// stopped every other thread wherever it was, and lets go of the lock itself: nothing is done.
#include <windows.h>

#include "sim/sim_unload.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    SimUnload();
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();  // mingw-w64 links the C++ runtime into the DLL
#endif
  }
  return TRUE;
}
