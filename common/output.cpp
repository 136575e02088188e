#include "output.h"

#include <errno.h>
#include <stdio.h>

bool StdoutWritten(const char *program, const char *(*explain)(int err)) {
  static bool reported = false;
  const bool flushed = fflush(stdout) == 0;
  if (flushed && ferror(stdout) == 0)
    return true;
  // The flush fails anew when the last lines printed still wait in the buffer. Otherwise (the
  // C library drops what it failed to write, and Wine's msvcrt writes at once) errno is still
  // that of the last write that failed: Windows' own calls set no errno.
  const char *reason = explain(errno);
  // When stderr is lost too, nothing can tell; the exit status still does.
  if (!reported)
    fprintf(stderr, "%s: cannot write standard output: %s\n", program, reason);
  reported = true;
  return false;
}
