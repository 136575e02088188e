#include "lock_probe.h"

#include <windows.h>

#include "platform/windows/windows_text.h"

// LockFileEx belongs to the handle, so a second handle of ours contends as another process's.
bool LockHeld(const std::string &lockPath) {
  const HANDLE file = CreateFileW(Wide(lockPath).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  OVERLAPPED whole{};
  const bool held =
      !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
  if (!held)
    UnlockFileEx(file, 0, 1, 0, &whole);
  CloseHandle(file);
  return held;
}
