#include "run_end.h"

#include <windows.h>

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

}  // namespace

void EndTheRun(const char *line, size_t length, unsigned status) {
  // The first thread only: a second line could only repeat or contradict the first.
  if (!ending.exchange(true)) {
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
