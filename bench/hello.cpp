// The smallest program of the comparison: start, print one line, exit.
#include <stdio.h>

int main() {
  printf("DACA set to 1.2 volts\n");
  return 0;
}
