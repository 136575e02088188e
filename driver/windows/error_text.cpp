// The program's call of ErrorToString on Windows, where the driver is the vendor's DLL: it
// writes into a guarded room, never onto the program's stack nor into any unguarded buffer.
#include <stdio.h>
#include <string.h>

#include "driver/error_text.h"
#include "ljtdac/labjackud.h"
#include "platform/windows/guarded_room.h"

void FetchErrorText(int32_t code, char *text) {
  memset(text, 0, ERROR_TEXT_SIZE);
  const GuardedRoom room(text, ERROR_TEXT_SIZE, "ljtdac: the driver's ErrorToString", "text",
                         EXIT_TEXT_PAST_ROOM);
  if (room.data() == nullptr) {
    // A driver that overran a buffer of ours could spoil the program: it gets none.
    snprintf(text, ERROR_TEXT_SIZE,
             "(the driver's text for this code could not be fetched safely: no guarded memory)");
    return;
  }
  ErrorToString(code, room.data());
  memcpy(text, room.data(), ERROR_TEXT_SIZE);
  text[ERROR_TEXT_SIZE - 1] = '\0';
}
