// What the program's console side needs from its platform: how stdout is buffered, and the
// part of the usage text that says where the driver comes from.
#pragma once

// Sets stdout's buffering before anything is printed.
void BufferStdout(void);

// One paragraph, lines ending in '\n': where this platform's program finds its driver.
const char *DriverLocationText(void);
