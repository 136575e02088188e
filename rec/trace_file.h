// The recorder's trace file: made at the first call, then a line per call, each in one write.
// A trace that cannot be written costs only the trace: the run goes on as it would without it.
#pragma once

#include "trace/trace.h"

// Numbers call and appends its line to the trace. Any thread may call it.
void AppendToTrace(TraceCall &call);
