#include "output.h"

#include <cstdio>

#include "common/output.h"
#include "platform/console.h"

bool OutputWritten() {
  return StdoutWritten("ljtdac-sim", OutputErrorText);
}

int FinalStatus(int status) {
  const bool written = OutputWritten();
  // A lost stderr loses a message or capture's fault list; nothing is left to say it on.
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0 || !written)
    return status == 0 ? 1 : status;
  return status;
}
