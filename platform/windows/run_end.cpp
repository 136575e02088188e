#include "run_end.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>

namespace {

std::atomic<bool> ending{false};

void AppendDigits(char *line, size_t *n, unsigned long long value, unsigned base) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0);
  while (count > 0 && *n < 255) line[(*n)++] = digits[--count];
}

// Stops every other thread of the process where it stands, so that none meets a fault of its
// own while the process ends: under Wine, a thread that faults while the process is being
// ended can take the whole process down with a signal instead of the status.
void SuspendOtherThreads() {
  const HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (threads == INVALID_HANDLE_VALUE)
    return;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
      continue;
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread != nullptr) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(threads);
}

}  // namespace

void EndTheRun(const char *line, size_t length, unsigned status) {
  // The first thread only: a second line could only repeat or contradict the first.
  if (!ending.exchange(true)) {
    SuspendOtherThreads();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), status);
  }
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for the calling process
}

void AppendText(char *line, size_t *n, const char *text) {
  while (*text != '\0' && *n < 255) line[(*n)++] = *text++;
}

void AppendNumber(char *line, size_t *n, unsigned long long value) {
  AppendDigits(line, n, value, 10);
}

void AppendHex(char *line, size_t *n, unsigned long long value) {
  AppendText(line, n, "0x");
  AppendDigits(line, n, value, 16);
}
