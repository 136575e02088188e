/*
 * Gives the usage text a static string whose folders and codes must match LoadDriverDll and
 * BindingErrorText.
 */
#include "driver/location.h"

const char *DriverLocationText(void) {
  return "The driver, labjackud.dll, is loaded from the program's own folder or the\n"
         "Windows system folder, never from the current folder. Codes 1100-1102 mean\n"
         "it could not be used; sim\\labjackud.dll, copied beside ljtdac.exe, is the\n"
         "simulated driver.\n";
}
