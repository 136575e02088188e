/*
 * Keeps recent driver calls in memory for a test to read back, and sends each one to the
 * simulator's trace as it ends. A Begin function resets the one shared Call and notes the
 * arguments; the matching End adds the outcome, appends the trace line, flattens the call into a
 * fixed-size entry and stores that in a ring. The two must pair up without nesting, since a second
 * Begin wipes the first call. Readers ask by call number, which goes on rising while old entries
 * are overwritten.
 */
#include "journal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim_trace.h"

namespace {

// NaN keeps an absent value apart from a real 0. It is unequal even to itself, so a reader has to
// test for it with isnan.
constexpr double kNone = NAN;  // a value that the call did not pass or get

struct Journal {
  Call call;
  // The last LJTDAC_SIM_JOURNAL_SIZE calls: call n stands at n % LJTDAC_SIM_JOURNAL_SIZE. It
  // grows as calls come, so that a test of a few calls costs little memory.
  std::vector<LjtdacSimRequest> ring;
  // Also the number that the next call gets. The ring's size stays the smaller of count and its
  // limit, which Add relies on to choose between growing and overwriting.
  uint64_t count = 0;
};

Journal &TheJournal() {
  static Journal journal;
  return journal;
}

int32_t FunctionNumber(TraceFunction function) {
  switch (function) {
    case TraceFunction::kOpen: return 1;
    case TraceFunction::kPut: return 2;
    case TraceFunction::kGet: return 3;
    case TraceFunction::kErrorText: return 4;
  }
  return 0;
}

// The reference to an array makes sizeof give the whole USER_MEM_SIZE. Longer input is cut; after
// shorter input the rest keeps the zeros that EntryFor started with.
void CopyBytes(const std::string &bytes, uint8_t (&to)[USER_MEM_SIZE]) {
  std::memcpy(to, bytes.data(), std::min(bytes.size(), sizeof to));
}

// The journal's entry for the call that just ended.
LjtdacSimRequest EntryFor(const Call &call) {
  const TraceCall &t = call.trace;
  LjtdacSimRequest entry{};
  entry.size = sizeof entry;
  entry.function = FunctionNumber(t.function);
  entry.valueIn = entry.valueOut = kNone;
  entry.injected = call.injected;
  entry.delayMs = call.delayMs;
  switch (t.function) {
    case TraceFunction::kOpen:
      entry.ioType = t.deviceType;
      entry.channel = t.connectionType;
      entry.code = t.code;
      // End may have changed the code by now: an open that succeeded but could not be traced
      // arrives here with 1012, so its entry shows no valueOut.
      if (t.code == 0 && t.hasHandleOut)
        entry.valueOut = t.handleOut;
      break;
    case TraceFunction::kPut:
    case TraceFunction::kGet:
      entry.handle = t.handle;
      entry.ioType = t.ioType;
      entry.channel = t.channel;
      entry.code = t.code;
      if (t.hasValue)
        entry.valueIn = t.valueIn;
      // The code is not looked at, unlike for an open: a get that failed without writing a value
      // shows the one passed in.
      if (t.hasValue && t.function == TraceFunction::kGet)
        entry.valueOut = t.valueOut;
      if (t.extra == TraceExtra::kArray) {
        entry.arrayBytes = static_cast<int32_t>(t.before.size());
        CopyBytes(t.before, entry.before);
        CopyBytes(t.after, entry.after);
      }
      break;
    case TraceFunction::kErrorText: entry.code = t.textCode; break;
  }
  return entry;
}

void Add(const LjtdacSimRequest &entry) {
  Journal &journal = TheJournal();
  if (journal.ring.size() < LJTDAC_SIM_JOURNAL_SIZE)
    journal.ring.push_back(entry);
  else
    journal.ring[journal.count % LJTDAC_SIM_JOURNAL_SIZE] = entry;
  ++journal.count;
}

uint64_t MicrosSince(std::chrono::steady_clock::time_point start) {
  const auto spent = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
}

// Ends the call: its time, the journal, the trace. The code that the caller gets.
int32_t End(int32_t code) {
  Call &call = TheJournal().call;
  call.trace.micros = MicrosSince(call.start);
  call.trace.code = code;
  // A trace that fails at this call's line, or failed at a text call's since the last
  // request, makes this request's code 1012: the test learns that its trace is short.
  const bool traced = AppendToSimTrace(call.trace);
  const bool failed = !traced || TakeSimTraceFailure();
  // The trace was handed the code as served; the replacement reaches only the caller and the
  // journal, so it has to come before EntryFor.
  if (failed)
    code = call.trace.code = SIM_TRACE_NOT_WRITTEN;
  Add(EntryFor(call));
  return code;
}

Call &Begin(TraceFunction function) {
  Call &call = TheJournal().call;
  call = Call{};
  call.trace.function = function;
  call.start = std::chrono::steady_clock::now();
  return call;
}

}  // namespace

Call &CallUnderWay() {
  return TheJournal().call;
}

void BeginOpen(int32_t deviceType, int32_t connectionType, const char *address, int32_t firstFound,
               const int32_t *handle) {
  // Replaces the whole trace, including the function that Begin set, but not the start time, which
  // lies outside it.
  Begin(TraceFunction::kOpen).trace =
      TraceOpenCall(deviceType, connectionType, address, firstFound, handle);
}

void BeginRequest(TraceFunction function, int32_t handle, int32_t ioType, int32_t channel,
                  const double *value, intptr_t extra) {
  TraceCall &t = Begin(function).trace;
  t.handle = handle;
  t.ioType = ioType;
  t.channel = channel;
  t.hasValue = value != nullptr;
  if (value)
    t.valueIn = t.valueOut = *value;
  t.extra = TraceExtraOf(ioType, channel, extra);
  if (t.extra == TraceExtra::kArray)
    t.before.assign(reinterpret_cast<const char *>(extra), TraceArrayBytes(ioType, channel));
}

void BeginErrorText(int32_t code, const char *text) {
  TraceCall &t = Begin(TraceFunction::kErrorText).trace;
  t.textCode = code;
  t.hasTextBuffer = text != nullptr;
}

int32_t EndOpen(int32_t code, const int32_t *handle) {
  if (handle)
    CallUnderWay().trace.handleOut = *handle;
  return End(code);
}

int32_t EndRequest(int32_t code, const double *value, intptr_t extra) {
  TraceCall &t = CallUnderWay().trace;
  if (value && t.function == TraceFunction::kGet)
    t.valueOut = *value;
  // Reads as many bytes as BeginRequest did, so extra must still point to the same array.
  if (t.extra == TraceExtra::kArray)
    t.after.assign(reinterpret_cast<const char *>(extra), t.before.size());
  return End(code);
}

void EndErrorText(const char *text) {
  Call &call = CallUnderWay();
  call.trace.hasText = text != nullptr;
  // The bound stops the read at ERROR_TEXT_SIZE if the text has no terminator.
  if (text)
    call.trace.text.assign(text, strnlen(text, ERROR_TEXT_SIZE));
  call.trace.micros = MicrosSince(call.start);
  // A text call returns no code: a line that fails here is told by the next request.
  AppendToSimTrace(call.trace);
  Add(EntryFor(call));
}

void ClearJournal() {
  Journal &journal = TheJournal();
  // Both go together, or Add would index wrongly. The call under way is kept, and becomes number 0
  // when it ends.
  journal.ring.clear();
  journal.count = 0;
}

uint64_t JournalCount() {
  return TheJournal().count;
}

uint64_t JournalFirst() {
  const uint64_t count = TheJournal().count;
  // With a limit of 4 and 10 calls made, the oldest held is 6, at slot 6 % 4 = 2.
  return count > LJTDAC_SIM_JOURNAL_SIZE ? count - LJTDAC_SIM_JOURNAL_SIZE : 0;
}

int32_t CopyFromJournal(uint64_t index, LjtdacSimRequest *request) {
  if (request == nullptr)
    return SIM_MISSING_POINTER;
  if (request->size < sizeof(LjtdacSimRequest))
    return SIM_STRUCT_TOO_SMALL;
  const Journal &journal = TheJournal();
  if (index < JournalFirst() || index >= journal.count)
    return SIM_NOT_IN_JOURNAL;
  // A copy, because FillSized writes the caller's size into its source.
  LjtdacSimRequest entry = journal.ring[index % LJTDAC_SIM_JOURNAL_SIZE];
  return FillSized(&entry, sizeof entry, request);
}

int32_t FillSized(void *whole, uint32_t wholeSize, void *out) {
  if (out == nullptr)
    return SIM_MISSING_POINTER;
  uint32_t size = 0;
  std::memcpy(&size, out, sizeof size);
  if (size < wholeSize)
    return SIM_STRUCT_TOO_SMALL;
  // For a whole of 100 bytes and a caller's size of 120, 100 bytes are copied with 120 in the size
  // field, and the last 20 are zeroed.
  std::memcpy(whole, &size, sizeof size);
  std::memcpy(out, whole, wholeSize);
  std::memset(static_cast<char *>(out) + wholeSize, 0, size - wholeSize);
  return SIM_OK;
}
