#include "platform/console.h"

#include <string.h>

// The C library already buffers stdout fully on a pipe or file, and by line at a terminal.
void BufferStdout(void) {}

const char *OutputErrorText(int err) {
  return err == 0 ? "a write failed" : strerror(err);
}

// SIGPIPE keeps its default, as for every Unix tool: `ljtdac | head -1` must not go on
// writing to nobody, and a shell knows the status.
const char *ClosedPipeNote(void) {
  return "A reader that goes away before all the output is written (as in | head -1)\n"
         "ends the program by the signal SIGPIPE, as it does other Unix tools: a shell\n"
         "shows status 141.\n";
}
