// A program that needs Windows 8: the check of the binaries must refuse it. The declaration is
// ours, since the build's headers hide what Windows 7 lacks.
#include <windows.h>

extern "C" __declspec(dllimport) void WINAPI GetSystemTimePreciseAsFileTime(FILETIME *time);

int main() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return static_cast<int>(now.dwLowDateTime & 1);
}
