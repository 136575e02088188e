/* The minimal program of the comparison: a dynamically linked C program that prints one line. */
#include <stdio.h>

int main(void) {
  printf("DACA set to 1.2 volts\n");
  return 0;
}
