#include "binding_text.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "binding.h"
#include "ljtdac/labjackud.h"

namespace {

constexpr unsigned long kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND
constexpr unsigned long kBadExeFormat = 193;    // ERROR_BAD_EXE_FORMAT
constexpr int kProgramBits = static_cast<int>(sizeof(void *) * 8);

// The system's text for error, as one line without its closing dot; empty when it has none.
// Its %1 insert, where it has one, stands for the DLL.
void SystemText(unsigned long error, char *out, size_t size) {
  char raw[ERROR_TEXT_SIZE];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, raw, sizeof raw, nullptr);
  size_t end = length;  // 0 when the system has no text for error
  while (end > 0 && strchr("\r\n .", raw[end - 1]) != nullptr) --end;
  raw[end] = '\0';
  const char *insert = strstr(raw, "%1");
  if (insert == nullptr) {
    snprintf(out, size, "%s", raw);
    return;
  }
  snprintf(out, size, "%.*slabjackud.dll%s", static_cast<int>(insert - raw), raw, insert + 2);
}

// head, then ": " and the system's text, then the number; the system's text is what gets
// shortened when the whole would not fit, so the number always shows.
void WithWindowsError(const char *head, unsigned long error, const char *unloadable, char *text) {
  char tail[192];
  if ((error == kBadExeFormat || error == kModuleNotFound) && unloadable != nullptr) {
    snprintf(tail, sizeof tail, " (Windows error %lu)%s%s", error, *unloadable ? ": " : "",
             unloadable);
  } else if (error == kModuleNotFound) {
    snprintf(tail, sizeof tail,
             " (Windows error %lu): install the driver, or copy sim\\labjackud.dll beside "
             "ljtdac.exe to try the simulator",
             error);
  } else if (error == kBadExeFormat) {
    snprintf(tail, sizeof tail,
             " (Windows error %lu): the DLL is built for the other width (%d-bit), and this "
             "program is %d-bit",
             error, kProgramBits == 64 ? 32 : 64, kProgramBits);
  } else {
    snprintf(tail, sizeof tail, " (Windows error %lu)", error);
  }
  char system[ERROR_TEXT_SIZE];
  SystemText(error, system, sizeof system);
  const int fixed = static_cast<int>(strlen(head) + strlen(": ") + strlen(tail));
  int room = ERROR_TEXT_SIZE - 1 - fixed;
  if (room > static_cast<int>(strlen(system)))
    room = static_cast<int>(strlen(system));
  // Cut only between characters: the text is UTF-8 under this program's code page.
  while (room > 0 && (static_cast<unsigned char>(system[room]) & 0xC0) == 0x80) --room;
  if (room <= 0) {
    snprintf(text, ERROR_TEXT_SIZE, "%s%s", head, tail);
    return;
  }
  snprintf(text, ERROR_TEXT_SIZE, "%s: %.*s%s", head, room, system, tail);
}

}  // namespace

void BindingErrorText(int32_t code, unsigned long windowsError, const char *missing, char *text,
                      const char *unloadable) {
  char head[ERROR_TEXT_SIZE];
  switch (code) {
    case BINDING_DLL_NOT_LOADED:
      WithWindowsError("labjackud.dll could not be loaded", windowsError, unloadable, text);
      return;
    case BINDING_FUNCTION_MISSING:
      snprintf(head, sizeof head, "labjackud.dll has no function %.64s",
               missing != nullptr ? missing : "?");
      WithWindowsError(head, windowsError, nullptr, text);
      return;
    case BINDING_ADDRESS_TOO_WIDE:
      snprintf(text, ERROR_TEXT_SIZE, "array address does not fit the driver's 32-bit argument");
      return;
    default:
      snprintf(text, ERROR_TEXT_SIZE, "Error %d, with no text: labjackud.dll is not loaded",
               static_cast<int>(code));
      return;
  }
}
