#include "platform/system_calls.h"

#include <cstring>

void ResetSystemCalls() {
  size_t count = 0;
  SystemCall *calls = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) calls[i].calls = calls[i].failAt = 0;
}

bool FailSystemCall(const char *name, unsigned nth, uint32_t error) {
  size_t count = 0;
  SystemCall *calls = SystemCalls(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(calls[i].name, name) == 0) {
      calls[i].failAt = calls[i].calls + nth;
      calls[i].error = error;
      return true;
    }
  }
  return false;
}

bool SystemCallFails(SystemCall &entry) {
  return ++entry.calls == entry.failAt;
}
