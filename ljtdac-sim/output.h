// Whether what ljtdac-sim prints reaches its reader: a lost output is never a success.
#pragma once

// Flushes stdout. When stdout cannot be written, says why in one line on stderr (once per
// process) and returns false.
bool OutputWritten();

// The exit status for a command that would end with status, now that its output is done:
// 1 instead of 0 when stdout or stderr could not be written.
int FinalStatus(int status);
