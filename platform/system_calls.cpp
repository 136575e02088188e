/*
 * Finds entries by name in the one table that SystemCalls hands out and changes them in place, so
 * a setting lasts until replaced or reset.
 */
#include "system_calls.h"

#include <cstring>

void ResetSystemCalls() {
  size_t count = 0;
  SystemCall *calls = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) {
    calls[i].calls = calls[i].failAt = calls[i].failing = 0;
    calls[i].standIn = nullptr;
  }
}

bool FailSystemCall(const char *name, unsigned nth, uint32_t error, unsigned times) {
  size_t count = 0;
  SystemCall *calls = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(calls[i].name, name) == 0) {
      // Counted on from the calls already made: after 5 calls, nth 1 with times 2 fails calls 6
      // and 7.
      calls[i].failAt = calls[i].calls + nth;
      calls[i].failing = times;
      calls[i].error = error;
      return true;
    }
  }
  return false;
}

bool ReplaceSystemCall(const char *name, SystemCallPointer standIn) {
  size_t count = 0;
  SystemCall *calls = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(calls[i].name, name) == 0) {
      calls[i].standIn = standIn;
      return true;
    }
  }
  return false;
}

bool SystemCallFails(SystemCall &entry) {
  ++entry.calls;
  // The subtraction cannot wrap, as calls has reached failAt by then.
  return entry.failAt != 0 && entry.calls >= entry.failAt &&
         entry.calls - entry.failAt < entry.failing;
}
