#include "console.h"

#include <stdio.h>

// msvcrt leaves stdout unbuffered, so each character printed is a write of its own. The
// binding flushes before every driver call, so a driver that brings the process down loses
// nothing printed before it.
void BufferStdout(void) {
  setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

const char *DriverLocationText(void) {
  return "The driver, labjackud.dll, is loaded from the program's own folder or the\n"
         "Windows system folder, never from the current folder. Codes 1100-1102 mean\n"
         "it could not be used; sim\\labjackud.dll, copied beside ljtdac.exe, is the\n"
         "simulated driver.\n";
}
