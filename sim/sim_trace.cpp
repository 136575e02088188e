#include "sim_trace.h"

#include "ljtdac/labjackud.h"
#include "module/file_problem.h"
#include "platform/files.h"
#include "sim_errors.h"

namespace {

struct SimTrace {
  bool open = false;
  bool stopped = false;  // a line failed: nothing more is written
  bool untold = false;   // it failed at a text call, which returns no code
  intptr_t file = -1;
  std::string path;
  uint64_t whole = 0;  // the bytes of the whole lines written, the header's included
  uint64_t calls = 0;
};

SimTrace &TheTrace() {
  static SimTrace trace;
  return trace;
}

const char *CreateWords(FileKind kind) {
  switch (kind) {
    case FileKind::kExists: return "the trace file already exists, and is left as it was";
    case FileKind::kNotFile: return "the trace file would be a device";
    default: return "cannot create the trace file";
  }
}

}  // namespace

int32_t OpenSimTrace(const std::string &path) {
  SimTrace &trace = TheTrace();
  intptr_t file = -1;
  const FileResult created = CreateLogFile(path, &file);
  if (!created.ok()) {
    SetErrorDetail(SIM_TRACE_NOT_WRITTEN, Worded(CreateWords(created.kind), created));
    return SIM_TRACE_NOT_WRITTEN;
  }
  const std::string header = TraceHeader(LJTDAC_VERSION, static_cast<int>(8 * sizeof(void *)));
  const FileResult written = AppendToLogFile(file, path, header);
  if (!written.ok()) {
    // The file is ours, made a moment ago: a trace without its header would never read.
    CloseLogFile(file);
    RemoveFile(path);
    SetErrorDetail(SIM_TRACE_NOT_WRITTEN, Worded("cannot write the trace file", written));
    return SIM_TRACE_NOT_WRITTEN;
  }
  trace = SimTrace{};
  trace.open = true;
  trace.file = file;
  trace.path = path;
  trace.whole = header.size();
  return SIM_OK;
}

bool SimTraceOpen() {
  return TheTrace().open;
}

// Straight to the system, a line in one write: a program killed after a call still leaves
// that call's line.
bool AppendToSimTrace(TraceCall &call) {
  SimTrace &trace = TheTrace();
  if (!trace.open || trace.stopped)
    return true;
  call.number = ++trace.calls;
  const std::string line = FormatTraceCall(call);
  const FileResult written = AppendToLogFile(trace.file, trace.path, line);
  if (written.ok()) {
    trace.whole += line.size();
    return true;
  }
  trace.stopped = true;
  trace.untold = call.function == TraceFunction::kErrorText;
  FileProblem problem = Worded(("the trace ends after call " + std::to_string(trace.calls - 1) +
                                ": cannot write call " + std::to_string(trace.calls))
                                   .c_str(),
                               written);
  const FileResult cut = CutLogFile(trace.file, trace.path, trace.whole);
  if (!cut.ok())
    problem.reason += "; its last line is left cut short (" + SystemErrorText(cut.error) + ")";
  SetErrorDetail(SIM_TRACE_NOT_WRITTEN, problem);
  return false;
}

bool TakeSimTraceFailure() {
  SimTrace &trace = TheTrace();
  const bool untold = trace.untold;
  trace.untold = false;
  return untold;
}

void CloseSimTrace() {
  SimTrace &trace = TheTrace();
  if (trace.open)
    CloseLogFile(trace.file);
  trace = SimTrace{};
}
