// The one place where driver result codes are judged, and the run's exit status.
#pragma once

#include <stdint.h>

#include "ljtdac/labjackud.h"  // FATAL_CODE_THRESHOLD: codes above it end the run

enum {
  EXIT_RUN_CLEAN = 0,     // every driver call returned 0 and the memory round trip held
  EXIT_RUN_FATAL = 1,     // a code above FATAL_CODE_THRESHOLD ended the run
  EXIT_RUN_REPORTED = 2,  // the run finished, but something went wrong on the way
  // 3, EXIT_TEXT_PAST_ROOM (error_text.h): the driver wrote past all the room for its text
  // 4, EXIT_DRIVER_FAULT (error_text.h): the driver faulted during a call, on Windows
};

// Passes code 0 silently. Any other code is reported on stdout with the driver's text, line
// and iteration. A code above FATAL_CODE_THRESHOLD then waits for one character and ends the
// process with EXIT_RUN_FATAL.
void CheckDriverResult(int32_t code, int32_t line, int32_t iteration);

// How many non-zero codes CheckDriverResult has reported so far.
int32_t ReportedFailures(void);

// Records a failure that the driver did not report (a silently lost write, output that
// could not be written), so that the run cannot end clean.
void MarkRunFailed(void);

// Flushes stdout and tells whether everything printed reached it: a report that never
// reached its reader (a full disk, a closed stdout) is no clean run. When it did not, says
// why in one line on stderr, once.
bool OutputWritten(void);

// The status main returns once the run has finished.
int RunExitStatus(void);

// Forgets every failure counted so far, so that each test of a run starts clean. The program
// itself never calls it: one process is one run.
void ResetRunForTests(void);
