// Holds a file open for a while, as a virus scanner or the search indexer would: usage
// hold_file FILE MILLISECONDS. Shares reading and writing but not deletion, prints "held"
// once the file is open, and closes it after the time.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hold_file FILE MILLISECONDS\n");
    return 2;
  }
  const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_file: cannot open %s (Windows error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  Sleep(static_cast<DWORD>(atoi(argv[2])));
  CloseHandle(file);
  return 0;
}
