// The journal of the driver's calls since the reset, which a test reads through
// LjtdacSimGetRequest, and the call under way that it and the simulator's trace are filled
// from: each exported function begins its call where it starts and ends it where it returns.
// Every function here is called under the process lock.
#pragma once

#include <stdint.h>

#include <chrono>

#include "ljtdac/sim.h"
#include "trace/trace.h"

// A call as it is served. The fault that replaces or holds back a request says so here.
struct Call {
  TraceCall trace;       // the call's arguments and outcome, in the trace's own terms
  int32_t injected = 0;  // 1 if a fault replaced the request
  uint32_t delayMs = 0;  // how long a fault held the request back
  std::chrono::steady_clock::time_point start;
};

// The call under way, between its Begin and its End.
Call &CallUnderWay();

void BeginOpen(int32_t deviceType, int32_t connectionType, const char *address, int32_t firstFound,
               const int32_t *handle);
// ePut and eGet (function), with the array's bytes before the call for an array request.
void BeginRequest(TraceFunction function, int32_t handle, int32_t ioType, int32_t channel,
                  const double *value, intptr_t extra);
void BeginErrorText(int32_t code, const char *text);

// Each End puts the call into the journal and the trace, and returns the code that the caller
// gets: code, or SIM_TRACE_NOT_WRITTEN when the trace could not take the call (or the text
// call before it), which was served all the same.
int32_t EndOpen(int32_t code, const int32_t *handle);
int32_t EndRequest(int32_t code, const double *value, intptr_t extra);
void EndErrorText(const char *text);

// Forgets every call: the next is numbered 0.
void ClearJournal();

// The calls since the reset, and the number of the oldest that the journal still holds.
uint64_t JournalCount();
uint64_t JournalFirst();

// Copies call index into *request, as LjtdacSimGetRequest does, with its codes.
int32_t CopyFromJournal(uint64_t index, LjtdacSimRequest *request);

// Copies whole (wholeSize bytes, a struct whose first field is its size) into out, whose own
// first field says how many bytes the caller's struct has: the caller's bytes past wholeSize
// are set to zero, and out's size stays the caller's. SIM_MISSING_POINTER, or
// SIM_STRUCT_TOO_SMALL (nothing written) for a size below wholeSize, the first version's.
int32_t FillSized(void *whole, uint32_t wholeSize, void *out);
