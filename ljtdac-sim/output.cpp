#include "output.h"

#include <cerrno>
#include <cstdio>

#include "console.h"

bool OutputWritten() {
  static bool reported = false;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0)
    return true;
  // The flush fails anew when the last lines printed still wait in the buffer. Otherwise (the
  // C library drops what it failed to write, and Wine's msvcrt writes at once) errno is still
  // that of the last write that failed: Windows' own calls set no errno.
  const char *reason = OutputErrorText(errno);
  if (!reported)
    std::fprintf(stderr, "ljtdac-sim: cannot write standard output: %s\n", reason);
  reported = true;
  return false;
}

int FinalStatus(int status) {
  const bool written = OutputWritten();
  // A lost stderr loses a message or capture's fault list; nothing is left to say it on.
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0 || !written)
    return status == 0 ? 1 : status;
  return status;
}
