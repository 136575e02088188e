// What the programs' console side needs from its platform: how stdout is buffered, how a lost
// output is named, and how a closed pipe ends a program.
#pragma once

// Sets stdout's buffering before anything is printed.
void BufferStdout(void);

// Why a write to stdout failed with errno err, for a message; err 0 says only that it failed.
const char *OutputErrorText(int err);

// Lines ending in '\n' that follow the usage text's exit statuses, or "": how a reader that
// goes away before all the output is written ends the program.
const char *ClosedPipeNote(void);
