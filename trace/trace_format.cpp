// The trace's writer: its header and a line per call. Apart from the reader (trace.cpp), so
// that the simulator, which writes a trace and reads none, carries no parser.
#include <cstring>

#include "common/hex.h"
#include "common/shortest_double.h"
#include "ljtdac/labjackud.h"
#include "trace.h"
#include "trace_words.h"

// The reader looks names up in these same tables, so renaming an entry makes traces with the old
// name unreadable.
const TraceName kTraceIoTypes[2] = {{IO_CONFIG_WRITE, "IO_CONFIG_WRITE"}, {IO_TDAC, "IO_TDAC"}};
const TraceName kTraceChannels[7] = {{CH_TDAC_CLOCK_PIN, "CH_TDAC_CLOCK_PIN"},
                                     {CH_TDAC_SERIAL_NUMBER, "CH_TDAC_SERIAL_NUMBER"},
                                     {CH_TDAC_READ_USER_MEM, "CH_TDAC_READ_USER_MEM"},
                                     {CH_TDAC_WRITE_USER_MEM, "CH_TDAC_WRITE_USER_MEM"},
                                     {CH_TDAC_READ_CAL, "CH_TDAC_READ_CAL"},
                                     {CH_TDAC_SET_DACA, "CH_TDAC_SET_DACA"},
                                     {CH_TDAC_SET_DACB, "CH_TDAC_SET_DACB"}};
const char kTraceMagic[] = "ljtdac-trace";

namespace {

using Name = TraceName;
const auto &kIoTypes = kTraceIoTypes;
const auto &kChannels = kTraceChannels;
const char *const kMagic = kTraceMagic;
const char *const kCrcField = kTraceCrcField;

// N comes from the array itself, so a new table entry needs no change here.
template <size_t N>
std::string NameOf(const Name (&names)[N], int32_t value) {
  for (const Name &n : names) {
    if (n.value == value)
      return n.name;
  }
  return std::to_string(value);
}

std::string Double(double value) {
  return ShortestFixedOrScientific(value);
}

// Two digits a byte and no separator, which is the length that the reader's Bytes insists on.
std::string Hex(const std::string &bytes) {
  std::string hex;
  for (unsigned char b : bytes) {
    AppendHexByte(&hex, b);
  }
  return hex;
}

}  // namespace

// The common CRC-32, as in zip files, computed bit by bit without a table; "123456789" gives
// cbf43926.
uint32_t TraceCrc32(std::string_view text) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : text) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Fills the digits from the last to the first and keeps leading zeros, since the reader wants
// eight: 0x1a gives "0000001a".
std::string TraceHex32(uint32_t value) {
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) hex[static_cast<size_t>(i)] = kHexDigits[value & 0xf];
  return hex;
}

// ParseCall recognizes a function by comparing with these names, so they are part of the format.
const char *TraceFunctionName(TraceFunction function) {
  switch (function) {
    case TraceFunction::kOpen: return "OpenLabJack";
    case TraceFunction::kPut: return "ePut";
    case TraceFunction::kGet: return "eGet";
    case TraceFunction::kErrorText: return "ErrorToString";
  }
  return "?";
}

// Writer and reader both depend on this: it decides whether extra may be an array, and the reader
// demands twice this many hex digits in before= and after=.
size_t TraceArrayBytes(int32_t ioType, int32_t channel) {
  if (ioType != IO_TDAC)
    return 0;
  switch (channel) {
    case CH_TDAC_READ_CAL: return kCalArrayBytes;
    case CH_TDAC_READ_USER_MEM:
    case CH_TDAC_WRITE_USER_MEM: return kMemArrayBytes;
    default: return 0;
  }
}

TraceExtra TraceExtraOf(int32_t ioType, int32_t channel, intptr_t extra) {
  if (extra == 0)
    return TraceExtra::kZero;
  return TraceArrayBytes(ioType, channel) > 0 ? TraceExtra::kArray : TraceExtra::kOther;
}

TraceCall TraceOpenCall(int32_t deviceType, int32_t connectionType, const char *address,
                        int32_t firstFound, const int32_t *handle) {
  TraceCall call;
  call.function = TraceFunction::kOpen;
  call.deviceType = deviceType;
  call.connectionType = connectionType;
  call.hasAddress = address != nullptr;
  // strnlen stops at ERROR_TEXT_SIZE, so an address without an ending zero is not read beyond that
  // many bytes. A null address stays empty, told apart from "" by hasAddress.
  if (address)
    call.address.assign(address, strnlen(address, ERROR_TEXT_SIZE));
  call.firstFound = firstFound;
  call.hasHandleOut = handle != nullptr;
  return call;
}

std::string TraceIoTypeName(int32_t ioType) {
  return NameOf(kIoTypes, ioType);
}

std::string TraceChannelName(int32_t channel) {
  return NameOf(kChannels, channel);
}

// For recorder "1.0" and 64 bits the line is "ljtdac-trace 2 recorder 1.0 bits 64". The reader
// checks the first two words alone.
std::string TraceHeader(const char *recorderVersion, int pointerBits) {
  return std::string(kMagic) + " " + std::to_string(kTraceVersion) + " recorder " +
         recorderVersion + " bits " + std::to_string(pointerBits) + "\n";
}

// Arguments go before "->" and results after it, and the reader refuses a field on the wrong side.
// For an array request, before and after must each hold TraceArrayBytes bytes, or the line will
// not read back.
std::string FormatTraceCall(const TraceCall &call) {
  std::string line = std::to_string(call.number) + " " + TraceFunctionName(call.function);
  switch (call.function) {
    case TraceFunction::kOpen:
      line += " device=" + std::to_string(call.deviceType) +
              " connection=" + std::to_string(call.connectionType) +
              " address=" + (call.hasAddress ? EscapeText(call.address) : "null") +
              " first=" + std::to_string(call.firstFound) +
              " handle=" + (call.hasHandleOut ? "ptr" : "null");
      break;
    case TraceFunction::kPut:
    case TraceFunction::kGet:
      // hasValue must stay true for an ePut, since the reader accepts null only from eGet.
      line += " handle=" + std::to_string(call.handle) + " io=" + TraceIoTypeName(call.ioType) +
              " channel=" + TraceChannelName(call.channel) +
              " value=" + (call.hasValue ? Double(call.valueIn) : "null");
      switch (call.extra) {
        case TraceExtra::kZero: line += " extra=0"; break;
        case TraceExtra::kOther: line += " extra=other"; break;
        case TraceExtra::kArray: line += " extra=array before=" + Hex(call.before); break;
      }
      break;
    case TraceFunction::kErrorText:
      line += " code=" + std::to_string(call.textCode) +
              " buffer=" + (call.hasTextBuffer ? "ptr" : "null");
      break;
  }
  line += " ->";
  // For ErrorToString the code is an argument, already written above from textCode.
  if (call.function != TraceFunction::kErrorText)
    line += " code=" + std::to_string(call.code);
  if (call.function == TraceFunction::kOpen && call.hasHandleOut)
    line += " handle=" + std::to_string(call.handleOut);
  if (call.function == TraceFunction::kGet && call.hasValue)
    line += " value=" + Double(call.valueOut);
  if (call.extra == TraceExtra::kArray)
    line += " after=" + Hex(call.after);
  // The reader expects a text from ErrorToString with a buffer, and otherwise allows one only
  // where the code is not 0.
  if (call.hasText)
    line += " text=" + EscapeText(call.text);
  if (call.overrun > 0)
    line += " overrun=" + std::to_string(call.overrun);
  line += " us=" + std::to_string(call.micros);
  return SignTraceLine(line);
}

// The checksum covers the body without " crc=", the same part that ParseTrace checks. The body
// must hold no line end, which EscapeText ensures for quoted texts.
std::string SignTraceLine(std::string_view body) {
  return std::string(body) + kCrcField + TraceHex32(TraceCrc32(body)) + "\n";
}
