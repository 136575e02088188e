// Windows: LockFileEx for the device lock, FlushFileBuffers and MoveFileEx for durable saves.
#include <windows.h>

#include "sim_errors.h"
#include "state_file.h"

static HANDLE lockFile = INVALID_HANDLE_VALUE;

static std::string Failed(const char *what) {
  const DWORD error = GetLastError();
  return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

int32_t TakeDeviceLock(const std::string &path, std::string *problem) {
  const std::string lockPath = path + ".lock";
  const HANDLE file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *problem = lockPath + ": " + Failed("lock file cannot be opened");
    return SIM_STATE_UNREADABLE;
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return SIM_DEVICE_IN_USE;
    *problem =
        lockPath + ": lock file cannot be locked (Windows error " + std::to_string(error) + ")";
    return SIM_STATE_UNREADABLE;
  }
  lockFile = file;
  return SIM_OK;
}

void ReleaseDeviceLock() {
  if (lockFile != INVALID_HANDLE_VALUE)
    CloseHandle(lockFile);
  lockFile = INVALID_HANDLE_VALUE;
}

bool ReplaceFileDurably(const std::string &tempPath, const std::string &path,
                        const std::string &text, std::string *problem) {
  const HANDLE file = CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *problem = Failed("cannot create the temporary file");
    return false;
  }
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  if (!wrote || !FlushFileBuffers(file)) {
    *problem = Failed(wrote ? "cannot flush the temporary file to disk"
                            : "cannot write the temporary file");
    CloseHandle(file);
    DeleteFileA(tempPath.c_str());
    return false;
  }
  CloseHandle(file);
  if (!MoveFileExA(tempPath.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *problem = Failed("cannot rename the temporary file over the state file");
    DeleteFileA(tempPath.c_str());
    return false;
  }
  return true;
}
