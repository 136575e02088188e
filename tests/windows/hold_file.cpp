// Holds a file open for a while, as a virus scanner or the search indexer would:
//   hold_file FILE MILLISECONDS [exclusive]
// shares reading and writing but not deletion (with exclusive: nothing), prints "held" once
// the file is open, and closes it after the time. Also sets and shows the hidden mark, which
// the tests cannot reach from outside Windows:
//   hold_file --hide FILE | --is-hidden FILE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--hide") == 0) {
    const DWORD attributes = GetFileAttributesA(argv[2]);
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   SetFileAttributesA(argv[2], attributes | FILE_ATTRIBUTE_HIDDEN)
               ? 0
               : 1;
  }
  if (argc == 3 && strcmp(argv[1], "--is-hidden") == 0) {
    const DWORD attributes = GetFileAttributesA(argv[2]);
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return 1;
    printf("%s\n", (attributes & FILE_ATTRIBUTE_HIDDEN) != 0 ? "hidden" : "visible");
    return 0;
  }
  const bool exclusive = argc == 4 && strcmp(argv[3], "exclusive") == 0;
  if (argc != 3 && !exclusive) {
    fprintf(stderr, "usage: hold_file FILE MILLISECONDS [exclusive]\n");
    return 2;
  }
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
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
