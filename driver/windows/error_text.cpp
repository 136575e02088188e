// The program's call of ErrorToString on Windows, where the driver is the vendor's DLL: it
// writes into a guarded room, never onto the program's stack.
#include <string.h>

#include "driver/error_text.h"
#include "ljtdac/labjackud.h"
#include "platform/windows/guarded_room.h"

void FetchErrorText(int32_t code, char *text) {
  memset(text, 0, ERROR_TEXT_SIZE);
  const GuardedRoom room(text, ERROR_TEXT_SIZE, "ljtdac: the driver's ErrorToString", "text",
                         EXIT_TEXT_PAST_ROOM);
  // Without the guarded memory (the system had none to give), unguarded room of the same size.
  static char unguarded[ERROR_TEXT_SIZE + 64 * 1024];
  char *out = room.data() != nullptr ? room.data() : unguarded;
  if (out == unguarded)
    memset(unguarded, 0, sizeof unguarded);
  ErrorToString(code, out);
  memcpy(text, out, ERROR_TEXT_SIZE);
  text[ERROR_TEXT_SIZE - 1] = '\0';
}
