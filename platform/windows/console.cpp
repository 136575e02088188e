#include "platform/console.h"

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

// msvcrt leaves stdout unbuffered, so each character printed is a write of its own. The
// binding flushes before every driver call, so a driver that brings the process down loses
// nothing printed before it.
void BufferStdout(void) {
  setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

const char *OutputErrorText(int err) {
  const DWORD last = GetLastError();  // of the failed write, unless a call came after it
  if (err == 0)
    return "a write failed";
  // A pipe whose reader has gone fails the write with ERROR_NO_DATA (Wine: with
  // ERROR_PIPE_NOT_CONNECTED), which msvcrt has no errno for and calls EINVAL, "Invalid
  // argument": no word of a pipe. On a pipe, that is the broken pipe, and named so.
  const bool pipeGone =
      last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED;
  const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  const bool onPipe = out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_PIPE;
  if ((err == EINVAL || err == EPIPE) && (pipeGone || onPipe))
    return strerror(EPIPE);
  return strerror(err);
}

// No signal ends a Windows program for a closed pipe: the write fails, and the statuses say so.
const char *ClosedPipeNote(void) {
  return "";
}
