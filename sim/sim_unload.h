// What an unload of the simulator's shared library or DLL does: what the end of the process
// would, so that a program that unloads it without a reset leaves the module free.
#pragma once

#include <cstddef>  // any header of the C++ runtime names it (__GLIBCXX__)

// Lets go of the module's lock, the lock file left for the next open, once a request under
// way in another thread (at the end of the process) has finished and saved.
void SimUnload();

#if defined(__GLIBCXX__)
// libstdc++'s own, which memory checkers call at the end of a process: it gives back the
// reserve for exceptions thrown when memory runs out (72 KB), which it takes at the start and
// keeps for good. A library that carries the runtime inside calls it at its unload, where it
// would otherwise stay behind at each one; a shared runtime's reserve belongs to others too.
namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx
#endif
