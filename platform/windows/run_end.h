// The one line that ends a run which a driver broke. Several of a driver's threads may fault at
// once: the first to get here writes its line and ends the process; each other waits, without
// a word, for that end.
#pragma once

#include <stddef.h>

// Writes line (length bytes, with its line end) to stderr and ends the process with status.
// Safe from an exception handler on any thread: only the system is called, and nothing that
// a faulting thread may hold is taken.
[[noreturn]] void EndTheRun(const char *line, size_t length, unsigned status);

// Appends text, or value in decimal or hex, to the line of 255 bytes at most at line, n long.
void AppendText(char *line, size_t *n, const char *text);
void AppendNumber(char *line, size_t *n, unsigned long long value);
void AppendHex(char *line, size_t *n, unsigned long long value);
