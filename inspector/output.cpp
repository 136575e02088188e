#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool OutputWritten() {
  static bool reported = false;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0)
    return true;
  // The C library drops what it failed to write, so a failure in an earlier flush leaves
  // nothing to flush now, and its errno may be gone.
  const char *reason = flushed || errno == 0 ? "an earlier write failed" : std::strerror(errno);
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
