// The trace of driver calls that the recording driver writes and ljtdac-sim reads: one text
// line per call. Both sides use this file alone, so that they cannot disagree on the format.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text_escape.h"
#include "ljtdac/labjackud.h"

// The version the recorder writes, and the oldest one still read. Version 1 carried the driver's
// text on a failing call's own line, which the recorder had to ask the driver for; since
// version 2 that text stands only on the program's own ErrorToString call that follows.
constexpr int kTraceVersion = 2;
constexpr int kOldestTraceVersion = 1;
constexpr size_t kCalArrayBytes = CAL_CONSTANTS * sizeof(double);
constexpr size_t kMemArrayBytes = USER_MEM_SIZE;

enum class TraceFunction { kOpen, kPut, kGet, kErrorText };

// What the extra argument of ePut and eGet carried. Addresses mean nothing in another process,
// so the trace keeps only whether there was one and, for array requests, the array's bytes.
enum class TraceExtra { kZero, kArray, kOther };

struct TraceCall {
  uint64_t number = 0;  // counted from 1
  TraceFunction function = TraceFunction::kOpen;

  // OpenLabJack
  int32_t deviceType = 0;
  int32_t connectionType = 0;
  bool hasAddress = false;
  std::string address;
  int32_t firstFound = 0;
  bool hasHandleOut = false;  // the caller passed a handle pointer
  int32_t handleOut = 0;

  // ePut and eGet
  int32_t handle = 0;
  int32_t ioType = 0;
  int32_t channel = 0;
  bool hasValue = true;  // eGet: the caller passed a value pointer
  double valueIn = 0.0;
  double valueOut = 0.0;  // eGet with a value pointer
  TraceExtra extra = TraceExtra::kZero;
  std::string before;  // array requests: the array's bytes before the call and after it
  std::string after;

  // ErrorToString
  int32_t textCode = 0;
  bool hasTextBuffer = true;

  // Every function but ErrorToString returns a code. ErrorToString carries the text it wrote,
  // as the caller got it; a failing call of a version 1 trace carries the driver's text too.
  int32_t code = 0;
  bool hasText = false;
  std::string text;
  uint64_t micros = 0;
  // Bytes that the driver wrote past the caller's buffer (the array, or ErrorToString's
  // ERROR_TEXT_SIZE bytes), counted up to the last byte it changed. The recorder kept them
  // from the caller.
  uint64_t overrun = 0;
};

// The bytes of the array that a request reads or writes at its extra argument, or 0 when the
// request takes no array.
size_t TraceArrayBytes(int32_t ioType, int32_t channel);

// What an ePut's or eGet's extra argument carries, by its request and its value.
TraceExtra TraceExtraOf(int32_t ioType, int32_t channel, intptr_t extra);

// The record of an OpenLabJack call with these arguments, before the call: the address kept
// up to ERROR_TEXT_SIZE bytes, and whether there was a handle to write.
TraceCall TraceOpenCall(int32_t deviceType, int32_t connectionType, const char *address,
                        int32_t firstFound, const int32_t *handle);

// The function's name as the trace shows it, e.g. "ePut".
const char *TraceFunctionName(TraceFunction function);

// Names of request constants as the trace shows them, e.g. "IO_TDAC", "CH_TDAC_SET_DACA"; a
// number without a name stands as the number.
std::string TraceIoTypeName(int32_t ioType);
std::string TraceChannelName(int32_t channel);

// The trace's first line, ending in a newline.
std::string TraceHeader(const char *recorderVersion, int pointerBits);

// One call's line, ending in a newline. It ends with a checksum of itself ("crc=" and eight
// hex digits), so that a line edited by hand, or damaged, is refused.
std::string FormatTraceCall(const TraceCall &call);

// A call's line, without its checksum, as FormatTraceCall ends it: with " crc=", the checksum
// and a newline.
std::string SignTraceLine(std::string_view body);

// Parses a whole trace. On failure returns false and says what is wrong, with its line number.
// A last line without its end (a file cut by a crash or a power loss) is refused too, unless
// endsEarly is given: the calls before it are then kept, and *endsEarly says where the trace
// ends early ("line 22: cut short (no line end)"); it is "" for a trace that ends whole.
bool ParseTrace(std::string_view text, std::vector<TraceCall> *calls, std::string *problem,
                std::string *endsEarly = nullptr);
