/*
 * Answers help and version requests from the command line, so that main can return before it opens
 * the device. No write is checked here: main calls OutputWritten afterwards, which flushes stdout
 * and turns a lost answer into exit status 2.
 */
#include "usage.h"

#include <stdio.h>
#include <string.h>

#include "driver/location.h"
#include "platform/console.h"

// The one usage text. The packages' README.txt take its exit statuses from here at
// configure time (cmake/packaging.cmake), and the manual page says the same in more words.
static const char kUsage[] =
    "Usage: ljtdac [--help | -h | /? | --version]\n"
    "\n"
    "Run without arguments, ljtdac puts an LJTDAC module through its paces: it\n"
    "sets DACA to 1.2 V and DACB to 2.3 V, prints the module's calibration\n"
    "constants and serial number, replaces bytes 0-3 of its user memory with four\n"
    "random bytes, and waits for Enter. Other arguments are ignored. The manual\n"
    "page ljtdac(1) and the package's README.txt are the reference.\n"
    "\n"
    "Exit status:\n"
    "  0  every driver call returned 0, and the user memory read back what was\n"
    "     written\n"
    "  1  a driver code above 1000 ended the run\n"
    "  2  the run finished, but a call returned a non-zero code, the memory read\n"
    "     back differs from what was written, or the output could not be written\n"
    "  3  on Windows: the driver wrote its error text past all the room it was\n"
    "     given, and the run ended at that call\n"
    "  4  on Windows: the driver faulted during a call, and the run ended at that\n"
    "     call\n";

// The first recognised argument decides and the rest go unread: "x --version --help" skips x,
// prints the version and returns.
bool AnswerInfoRequest(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // Matches are whole and case-sensitive, so "--HELP" counts as an ignored argument and the run
    // goes ahead.
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0) {
      // fputs adds no newline and interprets no percent sign, so each piece must bring its own
      // line endings.
      fputs(kUsage, stdout);
      fputs(ClosedPipeNote(), stdout);
      fputs("\n", stdout);
      fputs(DriverLocationText(), stdout);
      return true;
    }
    if (strcmp(arg, "--version") == 0) {
      printf("ljtdac %s\n", LJTDAC_VERSION);
      return true;
    }
  }
  // Also reached with no arguments at all, which is how a normal run starts.
  return false;
}
