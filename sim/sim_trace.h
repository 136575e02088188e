// The simulator's own trace (LJTDAC_SIM_TRACE, or a reset's tracePath): its calls in the
// recording driver's format, so that ljtdac-sim capture and replay read a run against the
// simulator as they read one recorded at the bench. The file is the simulator's own: made new,
// never over anything that is there. Called under the process lock.
#pragma once

#include <stdint.h>

#include <string>

#include "trace/trace.h"

// Makes the trace file at path and writes its header: SIM_OK, or SIM_TRACE_NOT_WRITTEN with
// its text's detail (the file and the system's error), and then nothing is left at path.
int32_t OpenSimTrace(const std::string &path);

// Whether a trace was made since the last CloseSimTrace.
bool SimTraceOpen();

// Numbers call and appends its line. A line that cannot be written ends the trace at its last
// whole line: false, with SIM_TRACE_NOT_WRITTEN's detail, and nothing more is written. True
// when the line was written, or when no trace is being written.
bool AppendToSimTrace(TraceCall &call);

// Whether the trace ended for a failed line that no request has told yet, once.
bool TakeSimTraceFailure();

// Closes the trace; the next OpenSimTrace makes another.
void CloseSimTrace();
