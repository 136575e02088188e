// Whether what a program prints reaches its reader: a lost output is never a success.
#pragma once

// Flushes stdout and tells whether everything printed reached it (a full disk or a closed
// stdout loses it). When it did not, says why in one line on stderr, once per process,
// beginning with program ("ljtdac: cannot write standard output: ..."); explain gives the
// platform's words for the errno of the write that failed.
bool StdoutWritten(const char *program, const char *(*explain)(int err));
