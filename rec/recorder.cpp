// The recording driver: a labjackud.dll that forwards each call to the real driver, unchanged,
// and appends a line for it to a trace file. Recording must never change what the program
// sees, nor what the driver sees: the real driver gets the program's calls and no other, so a
// trace that cannot be written costs only the trace.
#include <windows.h>

#include <cstring>
#include <string>

#include "common/extra_argument.h"
#include "driver/error_text.h"  // EXIT_TEXT_PAST_ROOM: the program's status for it, ours too
#include "ljtdac/labjackud.h"
#include "platform/windows/driver_fault.h"
#include "platform/windows/guarded_room.h"
#include "real_driver.h"
#include "trace_file.h"

namespace {

uint64_t Now() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<uint64_t>(ticks.QuadPart);
}

uint64_t Micros(uint64_t start, uint64_t end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (end - start) * 1000000u / static_cast<uint64_t>(frequency.QuadPart);
}

void CopyText(const std::string &text, char *out) {
  const size_t n = text.size() < ERROR_TEXT_SIZE - 1 ? text.size() : ERROR_TEXT_SIZE - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Our own text for code, when the real driver cannot be used.
std::string OwnText(int32_t code) {
  return code == BINDING_DLL_NOT_LOADED ? TheReal().failure
                                        : "Unknown error code " + std::to_string(code);
}

// The call's line, with its time, code and, for an array request, the bytes that came back.
// A failing call's text is not asked for here: the program asks for it next, and that call's
// line holds it.
void Finish(TraceCall &call, int32_t code, uint64_t micros) {
  call.micros = micros;
  call.code = code;
  AppendToTrace(call);
}

// The trace's record of an ePut or an eGet, before the call.
TraceCall RequestCall(TraceFunction function, int32_t handle, int32_t ioType, int32_t channel) {
  TraceCall call;
  call.function = function;
  call.handle = handle;
  call.ioType = ioType;
  call.channel = channel;
  return call;
}

// ePut and eGet alike: the array's bytes before and after the call go into the trace. The
// real driver fills a guarded copy of the array, and the program gets back only the array's
// own bytes.
template <typename Forward>
int32_t Request(TraceCall &call, intptr_t extra, Forward forward) {
  const size_t size = TraceArrayBytes(call.ioType, call.channel);
  call.extra = TraceExtraOf(call.ioType, call.channel, extra);
  char *array = reinterpret_cast<char *>(extra);
  if (call.extra != TraceExtra::kArray) {
    const bool loaded = TheReal().put != nullptr;
    const uint64_t start = Now();
    const int32_t code = loaded ? forward(extra) : BINDING_DLL_NOT_LOADED;
    Finish(call, code, Micros(start, Now()));
    return code;
  }
  call.before.assign(array, size);
  const GuardedRoom copy(array, size,
                         call.function == TraceFunction::kPut
                             ? "ljtdac-rec: the real driver's ePut"
                             : "ljtdac-rec: the real driver's eGet",
                         "array", EXIT_TEXT_PAST_ROOM);
  // An address that the program's own binding let through must reach a narrow driver whole
  // too; when ours would not, the program's array goes to the driver as it is.
  const intptr_t guarded = reinterpret_cast<intptr_t>(copy.data());
  const bool useCopy = copy.data() && (FitsInt32Extra(guarded) || !FitsInt32Extra(extra));
  // Loading the real driver, at the first call, is ours and not the call's time.
  const bool loaded = TheReal().put != nullptr;
  const uint64_t start = Now();
  const int32_t code = loaded ? forward(useCopy ? guarded : extra) : BINDING_DLL_NOT_LOADED;
  const uint64_t end = Now();
  if (useCopy) {
    std::memcpy(array, copy.data(), size);
    call.overrun = copy.Overrun();
  }
  call.after.assign(array, size);
  Finish(call, code, Micros(start, end));
  return code;
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle) {
  TraceCall call = TraceOpenCall(deviceType, connectionType, address, firstFound, handle);
  const RealDriver &real = TheReal();
  const uint64_t start = Now();
  int32_t code = BINDING_DLL_NOT_LOADED;
  if (real.open) {
    const DriverCall during("OpenLabJack");
    code = real.open(deviceType, connectionType, address, firstFound, handle);
  }
  const uint64_t end = Now();
  if (handle)
    call.handleOut = *handle;
  Finish(call, code, Micros(start, end));
  return code;
}

int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra) {
  TraceCall call = RequestCall(TraceFunction::kPut, handle, ioType, channel);
  call.valueIn = value;
  return Request(call, extra, [&](intptr_t passed) {
    const DriverCall during("ePut");
    return TheReal().put(handle, ioType, channel, value, passed);
  });
}

int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra) {
  TraceCall call = RequestCall(TraceFunction::kGet, handle, ioType, channel);
  call.hasValue = value != nullptr;
  if (value)
    call.valueIn = *value;
  call.valueOut = call.valueIn;
  return Request(call, extra, [&](intptr_t passed) {
    const DriverCall during("eGet");
    const int32_t result = TheReal().get(handle, ioType, channel, value, passed);
    if (value)
      call.valueOut = *value;
    return result;
  });
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  TraceCall call;
  call.function = TraceFunction::kErrorText;
  call.textCode = code;
  call.hasTextBuffer = text != nullptr;
  const RealDriver &real = TheReal();
  if (!real.text) {
    if (text)
      CopyText(OwnText(code), text);
  } else if (!text) {
    const uint64_t start = Now();
    const DriverCall during("ErrorToString");
    real.text(code, text);  // the program's own null, passed on as it is
    call.micros = Micros(start, Now());
  } else {
    // The driver writes into ample room; the program gets at most ERROR_TEXT_SIZE - 1 bytes of
    // it and a terminator, whatever length the driver wrote.
    const GuardedRoom copy(text, ERROR_TEXT_SIZE, "ljtdac-rec: the real driver's ErrorToString",
                           "text", EXIT_TEXT_PAST_ROOM);
    if (copy.data()) {
      const uint64_t start = Now();
      {
        const DriverCall during("ErrorToString");
        real.text(code, copy.data());
      }
      call.micros = Micros(start, Now());
      call.overrun = copy.Overrun();
      std::memcpy(text, copy.data(), ERROR_TEXT_SIZE);
    } else {
      // The program's buffer is not handed to a driver that may overrun it.
      CopyText(
          "(the real driver's text for this code could not be fetched safely: no guarded "
          "memory)",
          text);
    }
    if (std::memchr(text, '\0', ERROR_TEXT_SIZE) == nullptr)
      text[ERROR_TEXT_SIZE - 1] = '\0';
  }
  call.hasText = text != nullptr;
  if (text)
    call.text.assign(text, strnlen(text, ERROR_TEXT_SIZE));
  AppendToTrace(call);
}

}  // extern "C"
