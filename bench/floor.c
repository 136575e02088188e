/* The floor of the comparison: the least a program can do for a run's job, in plain C, linked
 * dynamically and built with the same flags. It writes the bytes of a clean in-memory run
 * (one such run's random bytes stand in for the draw) and reads standard input once, as a run
 * must before it ends. */
#include <stdio.h>

static const char kRun[] =
    "DACA set to 1.2 volts\n"
    "\n"
    "DACB set to 2.3 volts\n"
    "\n"
    "DACA Slope = 3269.4 bits/volt\n"
    "DACA Offset = 32804.6 bits\n"
    "DACB Slope = 3282.1 bits/volt\n"
    "DACB Offset = 32741.3 bits\n"
    "\n"
    "LJTDAC Serial Number = 53000123\n"
    "\n"
    "Read User Mem [0-3] = -1, -1, -1, -1\n"
    "Write User Mem [0-3] = -13, 22, -83, 123\n"
    "Read User Mem [0-3] = -13, 22, -83, 123\n";

int main(void) {
  fputs(kRun, stdout);
  fflush(stdout);
  getchar();
  return 0;
}
