#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ljtdac/labjackud.h"
#include "trace/trace.h"

namespace {

const std::string kHeader = TraceHeader("1.0.0", 64);

// One call of each kind, with the odd values a driver may pass or answer.
std::vector<TraceCall> SampleCalls() {
  TraceCall open;
  open.function = TraceFunction::kOpen;
  open.deviceType = LJ_DEVICE_TYPE;
  open.connectionType = LJ_CONNECTION_USB;
  open.hasAddress = true;
  open.address = "a \"b\"\\ \xc3\xa9";
  open.firstFound = 1;
  open.hasHandleOut = true;
  open.handleOut = -3;
  open.micros = 1234;

  TraceCall put;
  put.function = TraceFunction::kPut;
  put.ioType = IO_TDAC;
  put.channel = CH_TDAC_WRITE_USER_MEM;
  put.valueIn = -0.0;
  put.extra = TraceExtra::kArray;
  put.before = std::string(64, '\x00');
  put.after = std::string(64, '\xff');
  put.code = 1004;
  put.overrun = 3;

  TraceCall get;
  get.function = TraceFunction::kGet;
  get.ioType = 77;
  get.channel = -5;
  get.hasValue = true;
  get.valueIn = 1e-300;
  get.valueOut = 0.1;
  get.extra = TraceExtra::kOther;

  TraceCall cal;
  cal.function = TraceFunction::kGet;
  cal.ioType = IO_TDAC;
  cal.channel = CH_TDAC_READ_CAL;
  cal.hasValue = false;
  cal.extra = TraceExtra::kArray;
  cal.before = std::string(32, '\x01');
  cal.after = std::string(32, '\x80');

  TraceCall text;
  text.function = TraceFunction::kErrorText;
  text.textCode = 1004;
  text.hasText = true;
  text.text = "cannot save: C:\\x\\m.state\x7f\r\n";
  text.overrun = 44;

  std::vector<TraceCall> calls = {open, put, get, cal, text};
  for (size_t i = 0; i < calls.size(); ++i) calls[i].number = i + 1;
  return calls;
}

std::string TraceOf(const std::vector<TraceCall> &calls) {
  std::string text = kHeader;
  for (const TraceCall &call : calls) text += FormatTraceCall(call);
  return text;
}

TEST(Trace, ReadsBackWhatTheRecorderWrites) {
  const std::vector<TraceCall> calls = SampleCalls();
  const std::string text = TraceOf(calls);
  std::vector<TraceCall> read;
  std::string problem;
  ASSERT_TRUE(ParseTrace(text, &read, &problem)) << problem;
  ASSERT_EQ(read.size(), calls.size());
  // Written again, each call gives the same line: nothing was lost on the way.
  EXPECT_EQ(TraceOf(read), text);
  EXPECT_EQ(read[0].address, calls[0].address);
  EXPECT_EQ(read[4].text, calls[4].text);
  EXPECT_FALSE(read[1].hasText);  // a failing call's text stands on its ErrorToString call
  EXPECT_EQ(read[1].overrun, 3u);
  EXPECT_EQ(read[4].overrun, 44u);
  EXPECT_TRUE(std::signbit(read[1].valueIn));
  EXPECT_EQ(read[2].ioType, 77);
  EXPECT_EQ(read[3].after, calls[3].after);
  EXPECT_NE(text.find(" io=IO_TDAC channel=CH_TDAC_READ_CAL value=null extra=array before=0101"),
            std::string::npos)
      << text;
  // Control characters, DEL among them, never reach a line raw: a trace shown in a terminal
  // must not command it.
  EXPECT_NE(text.find(" text=\"cannot save: C:\\\\x\\\\m.state\\x7f\\x0d\\x0a\""),
            std::string::npos)
      << text;
}

// A version 1 trace, as the recorder wrote it before: the failing call carries the text that
// the recorder asked the driver for itself. It still reads.
TEST(Trace, ReadsVersion1) {
  const std::string text =
      "ljtdac-trace 1 recorder 1.0.0 bits 32\n" +
      SignTraceLine(
          "1 ePut handle=1 io=IO_TDAC channel=CH_TDAC_SET_DACB value=2.3 extra=0 -> "
          "code=5 text=\"text number 1\" us=1") +
      SignTraceLine("2 ErrorToString code=5 buffer=ptr -> text=\"text number 2\" us=0");
  std::vector<TraceCall> calls;
  std::string problem;
  ASSERT_TRUE(ParseTrace(text, &calls, &problem)) << problem;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].hasText);
  EXPECT_EQ(calls[0].text, "text number 1");
  EXPECT_EQ(calls[1].text, "text number 2");
  EXPECT_EQ(TraceHeader("1.0.0", 64).rfind("ljtdac-trace 2 ", 0), 0u);
}

// Re-signs a line after a change, as a careful hand edit would: the checks behind the crc must
// hold on their own.
std::string Signed(const std::string &body) {
  return SignTraceLine(body);
}

TEST(Trace, RefusesWhatTheRecorderCannotHaveWritten) {
  const std::string good = TraceOf(SampleCalls());
  const std::string first = FormatTraceCall(SampleCalls()[0]);
  const struct {
    const char *name;
    std::string text;
    const char *problem;
  } cases[] = {
      {"empty", "", "the trace is empty"},
      {"not a trace", "ljtdac-sim-state 1\n", "line 1: not a trace"},
      {"newer version", "ljtdac-trace 3 recorder 3.0.0\n",
       "line 1: trace version 3: this program reads versions 1 to 2"},
      {"version 0", "ljtdac-trace 0 recorder 0.1.0\n", "line 1: trace version 0: this"},
      {"version with a leading zero", "ljtdac-trace 02 recorder 2.0.0\n",
       "line 1: trace version 02: this"},
      // The trace's bytes in a message are escaped, so that none acts on the terminal.
      {"version with ESC and BEL", "ljtdac-trace \x1b[2J\x07 recorder 1\n",
       "line 1: trace version \\x1b[2J\\x07: this program reads versions 1 to 2"},
      {"no line end", good.substr(0, good.size() - 1), "line 6: cut short (no line end)"},
      {"changed byte", kHeader + "1" + first.substr(1, 20) + "7" + first.substr(22),
       "line 2: call 1 does not match its crc"},
      {"no crc", kHeader + "1 ErrorToString code=1 buffer=ptr -> text=\"\" us=0\n",
       "line 2: no crc= at the end"},
      {"call missing", kHeader + first + first, "line 3: call 1 where call 2 was due"},
      {"unknown function", kHeader + Signed("1 eSet handle=1 -> code=0 us=0"),
       "line 2: unknown function \"eSet\""},
      {"function with ESC", kHeader + Signed("1 e\x1b[2JPut handle=1 -> code=0 us=0"),
       "line 2: unknown function \"e\\x1b[2JPut\""},
      {"not key=value, with a bidi override",
       kHeader + Signed("1 ErrorToString code=1 \xe2\x80\xae -> us=0"),
       "line 2: \"\\xe2\\x80\\xae\" is not key=value"},
      {"unexpected field with a bidi override",
       kHeader + Signed("1 ErrorToString code=1 buffer=ptr -> text=\"\" us=0 x\xe2\x81\xa7=1"),
       "line 2: unexpected field x\\xe2\\x81\\xa7="},
      {"repeated field with BEL",
       kHeader + Signed("1 ErrorToString code=1 \a=1 \a=2 buffer=ptr -> us=0"),
       "line 2: repeated field \\x07="},
      {"no arrow", kHeader + Signed("1 ErrorToString code=1 buffer=ptr text=\"\" us=0"),
       "line 2: no \"->\""},
      {"missing field", kHeader + Signed("1 ErrorToString buffer=ptr -> text=\"\" us=0"),
       "line 2: missing code="},
      {"unexpected field",
       kHeader + Signed("1 ErrorToString code=1 buffer=ptr -> text=\"\" us=0 x=1"),
       "line 2: unexpected field x="},
      {"repeated field", kHeader + Signed("1 ErrorToString code=1 code=2 buffer=ptr -> us=0"),
       "line 2: repeated field code="},
      {"open quote", kHeader + Signed("1 ErrorToString code=1 buffer=ptr -> text=\"ab us=0"),
       "line 2: a quoted text is not closed"},
      {"bad escape", kHeader + Signed("1 ErrorToString code=1 buffer=ptr -> text=\"\\q\" us=0"),
       "line 2: text is not a quoted text"},
      {"short array",
       kHeader + Signed("1 eGet handle=1 io=IO_TDAC channel=CH_TDAC_READ_CAL value=null "
                        "extra=array before=00 -> code=0 after=00 us=0"),
       "line 2: before has 2 hex digits, not 64"},
      {"array for a plain request",
       kHeader + Signed("1 eGet handle=1 io=IO_TDAC channel=CH_TDAC_SERIAL_NUMBER value=0 "
                        "extra=array -> code=0 value=1 us=0"),
       "line 2: extra is not 0, or array"},
      {"overrun of a request without an array",
       kHeader + Signed("1 ePut handle=1 io=IO_TDAC channel=CH_TDAC_SET_DACA value=1 extra=0 "
                        "-> code=0 overrun=4 us=0"),
       "line 2: unexpected field overrun="},
      {"overrun of nothing",
       kHeader + Signed("1 ErrorToString code=1 buffer=ptr -> text=\"\" overrun=0 us=0"),
       "line 2: overrun is not a whole number above 0"},
      // The recorder leaves a call that succeeded without a text.
      {"text on a call that returned 0",
       kHeader + Signed("1 ePut handle=1 io=IO_TDAC channel=CH_TDAC_SET_DACA value=1.2 extra=0 "
                        "-> code=0 text=\"Value out of range\" us=0"),
       "line 2: unexpected field text="},
      {"overrun without a buffer",
       kHeader + Signed("1 ErrorToString code=1 buffer=null -> overrun=3 us=0"),
       "line 2: unexpected field overrun="},
  };
  for (const auto &c : cases) {
    std::vector<TraceCall> calls;
    std::string problem;
    EXPECT_FALSE(ParseTrace(c.text, &calls, &problem)) << c.name;
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
  }
}

// A crash or a power loss may leave the last line cut. A reader that can use the calls before
// it keeps every whole one, and learns where the trace ends; a cut header leaves nothing.
TEST(Trace, ACutLastLineEndsTheTraceEarlyWithEveryWholeCallKept) {
  const std::vector<TraceCall> sample = SampleCalls();
  const std::string good = TraceOf(sample);
  const size_t lastLine = good.rfind('\n', good.size() - 2) + 1;
  const struct {
    const char *name;
    std::string text;
    size_t calls;
    const char *endsEarly;
  } cases[] = {
      {"whole", good, sample.size(), ""},
      {"last line without its end", good.substr(0, good.size() - 1), sample.size() - 1,
       "line 6: cut short (no line end)"},
      {"a few bytes of the last line", good.substr(0, lastLine + 3), sample.size() - 1,
       "line 6: cut short (no line end)"},
      {"the header alone, whole", kHeader, 0, ""},
  };
  for (const auto &c : cases) {
    std::vector<TraceCall> calls;
    std::string problem;
    std::string endsEarly = "not cleared";
    ASSERT_TRUE(ParseTrace(c.text, &calls, &problem, &endsEarly)) << c.name << ": " << problem;
    EXPECT_EQ(calls.size(), c.calls) << c.name;
    EXPECT_EQ(endsEarly, c.endsEarly) << c.name;
  }
  // What stands before the cut is checked as ever; a cut header is no trace.
  const std::string edited = kHeader + Signed("1 eSet handle=1 -> code=0 us=0") + "2 eP";
  for (const std::string &text : {edited, kHeader.substr(0, 10)}) {
    std::vector<TraceCall> calls;
    std::string problem;
    std::string endsEarly;
    EXPECT_FALSE(ParseTrace(text, &calls, &problem, &endsEarly)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

}  // namespace
