/*
 * Hands the usage text a string literal, valid for the whole run and never freed.
 */
#include "driver/location.h"

const char *DriverLocationText(void) {
  return "The driver is the simulated one, linked into the program: a factory module in\n"
         "memory, or the module kept in the file named by LJTDAC_SIM_STATE. Run\n"
         "ljtdac-sim --help for its variables and codes.\n";
}
