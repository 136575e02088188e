// The driver's text for a code, fetched so that no text the driver writes can spoil the
// program: the one way the program calls ErrorToString.
#pragma once

#include <stdint.h>

enum {
  EXIT_TEXT_PAST_ROOM = 3,  // the driver wrote past all the room it was given: the run ended
  EXIT_DRIVER_FAULT = 4,    // a fault that nothing handled, during a driver call: the run ended
};

// Fills text, ERROR_TEXT_SIZE bytes, with the driver's text for code: at most
// ERROR_TEXT_SIZE - 1 bytes of it and a terminator, however long a text the driver wrote. A
// driver that writes past even the ample room it gets ends the process at once, with one line
// on stderr and the status EXIT_TEXT_PAST_ROOM, rather than writing over the program.
void FetchErrorText(int32_t code, char *text);
