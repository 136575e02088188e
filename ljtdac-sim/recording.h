// A recorded run (a trace from the recording driver) turned into the simulated module it saw,
// and checked against it: the capture and replay commands of ljtdac-sim.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "module/module.h"
#include "sim/faults.h"
#include "trace/trace.h"

// What a trace tells of the module that answered it.
struct Recording {
  Module module;
  FaultList faults;                // each recorded failure, as the fault that reproduces it
  std::vector<std::string> notes;  // parts of the module the trace never saw
};

// Reads and parses the trace file at path; on failure says what is wrong, with its line. A
// trace whose last line is cut short gives the whole calls before it, and *endsEarly says where
// it ends ("" for a trace that ends whole).
bool ReadTrace(const std::string &path, std::vector<TraceCall> *calls, std::string *problem,
               std::string *endsEarly);

// Whether every call's text is one the simulator can hold: no control character, which it
// would hand to a program, and no more than 255 bytes; if not, says on which line and call.
bool CheckTraceTexts(const std::vector<TraceCall> &calls, std::string *problem);

// The module the calls saw. On failure (a value the simulator cannot hold) says which call.
bool RecordingFrom(const std::vector<TraceCall> &calls, Recording *recording, std::string *problem);

// Reads the trace at path and the module it saw; on failure says why on stderr. A trace that
// ends early is used up to its cut, which stderr names, and *endsEarly holds.
bool LoadRecording(const char *path, std::vector<TraceCall> *calls, Recording *recording,
                   std::string *endsEarly);

// Runs the calls against the simulator holding the recording's module and prints, to out, for
// each whether the simulator answers as recorded; returns how many differ. endsEarly, where the
// trace ends early, goes into the verdict, which claims no more than the calls before it.
size_t ReplayCalls(const std::vector<TraceCall> &calls, const Recording &recording, std::FILE *out,
                   const std::string &endsEarly = "");

// ljtdac-sim capture TRACE [STATE] and ljtdac-sim replay TRACE; each returns the exit status.
int CaptureCommand(const char *tracePath, const char *statePath);
int ReplayCommand(const char *tracePath);
