// A labjackud.dll that brings the process down on its fifth call (the calibration read of a
// run), as a faulty driver may: whatever the program printed before that call must already
// be on stdout.
#include <string.h>

#include <windows.h>
#include "ljtdac/labjackud.h"

namespace {

int calls = 0;

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS *) {
  return EXCEPTION_EXECUTE_HANDLER;
}

int32_t Called() {
  if (++calls == 5) {
    // The process ends at the fault without a crash dialog or a debugger, either of which
    // would write to its stdout or wait for a person.
    SetUnhandledExceptionFilter(EndAtOnce);
    volatile int *nowhere = nullptr;
    *nowhere = 1;  // an access violation, which nothing in the process handles
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *, int32_t, int32_t *handle) {
  *handle = 1;
  return Called();
}

int32_t LJ_STDCALL ePut(int32_t, int32_t, int32_t, double, intptr_t) {
  return Called();
}

int32_t LJ_STDCALL eGet(int32_t, int32_t, int32_t, double *, intptr_t) {
  return Called();
}

void LJ_STDCALL ErrorToString(int32_t, char *text) {
  Called();
  strcpy(text, "crashing stand-in");
}

}  // extern "C"
