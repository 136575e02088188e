// The program's call of ErrorToString on POSIX, where the driver is linked in: a faulty one may
// still write a longer text than it is promised, or leave it unterminated, so it gets ample
// room, off the stack.
#include <string.h>

#include "driver/error_text.h"
#include "ljtdac/labjackud.h"

void FetchErrorText(int32_t code, char *text) {
  static char room[ERROR_TEXT_SIZE + 64 * 1024];
  memset(room, 0, sizeof room);
  ErrorToString(code, room);
  memcpy(text, room, ERROR_TEXT_SIZE);
  text[ERROR_TEXT_SIZE - 1] = '\0';
}
