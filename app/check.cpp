#include "check.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/output.h"
#include "driver/error_text.h"
#include "ljtdac/labjackud.h"
#include "platform/console.h"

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
  return StdoutWritten("ljtdac", OutputErrorText);
}

int RunExitStatus(void) {
  return (reportedFailures > 0 || runFailed) ? EXIT_RUN_REPORTED : EXIT_RUN_CLEAN;
}

void ResetRunForTests(void) {
  reportedFailures = 0;
  runFailed = false;
}
