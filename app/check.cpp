#include "check.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "console.h"
#include "error_text.h"
#include "labjackud.h"

static int32_t reportedFailures = 0;
static bool runFailed = false;

void CheckDriverResult(int32_t code, int32_t line, int32_t iteration) {
  if (code == 0) {
    return;
  }
  ++reportedFailures;

  // The text is fetched before the first line is printed.
  char text[ERROR_TEXT_SIZE];
  FetchErrorText(code, text);

  printf("Error number = %" PRId32 "\n", code);
  printf("Error string = %s\n", text);
  printf("Source line number = %" PRId32 "\n", line);
  printf("Iteration = %" PRId32 "\n\n", iteration);

  if (code > FATAL_CODE_THRESHOLD) {
    // With stdout piped, the report would otherwise sit unshown while we wait for a key.
    OutputWritten();
    getchar();
    exit(EXIT_RUN_FATAL);
  }
}

int32_t ReportedFailures(void) {
  return reportedFailures;
}

void MarkRunFailed(void) {
  runFailed = true;
}

bool OutputWritten(void) {
  static bool reported = false;
  const bool flushed = fflush(stdout) == 0;
  if (flushed && ferror(stdout) == 0) {
    return true;
  }
  // The flush fails anew when the last lines printed still wait in the buffer. Otherwise (the
  // C library drops what it failed to write, and Wine's msvcrt writes at once) errno is still
  // that of the last write that failed: Windows' own calls set no errno.
  const char *reason = OutputErrorText(errno);
  if (!reported) {
    // When stderr is lost too, nothing can tell; the exit status still does.
    fprintf(stderr, "ljtdac: cannot write standard output: %s\n", reason);
  }
  reported = true;
  return false;
}

int RunExitStatus(void) {
  return (reportedFailures > 0 || runFailed) ? EXIT_RUN_REPORTED : EXIT_RUN_CLEAN;
}

void ResetRunForTests(void) {
  reportedFailures = 0;
  runFailed = false;
}
