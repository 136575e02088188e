// POSIX: flock for the device lock, fsync and rename for durable saves.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim_errors.h"
#include "state_file.h"

static int lockFd = -1;

int32_t TakeDeviceLock(const std::string &path, std::string *problem) {
  const std::string lockPath = path + ".lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *problem = lockPath + ": lock file cannot be opened: " + std::strerror(errno);
    return SIM_STATE_UNREADABLE;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockErrno = errno;
    close(fd);
    if (lockErrno == EWOULDBLOCK)
      return SIM_DEVICE_IN_USE;
    *problem = lockPath + ": lock file cannot be locked: " + std::strerror(lockErrno);
    return SIM_STATE_UNREADABLE;
  }
  lockFd = fd;
  return SIM_OK;
}

void ReleaseDeviceLock() {
  if (lockFd >= 0)
    close(lockFd);
  lockFd = -1;
}

static std::string Failed(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

static std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReplaceFileDurably(const std::string &tempPath, const std::string &path,
                        const std::string &text, std::string *problem) {
  const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *problem = Failed("cannot create the temporary file");
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      *problem = Failed("cannot write the temporary file");
      close(fd);
      unlink(tempPath.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    *problem = Failed("cannot flush the temporary file to disk");
    close(fd);
    unlink(tempPath.c_str());
    return false;
  }
  close(fd);
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    *problem = Failed("cannot rename the temporary file over the state file");
    unlink(tempPath.c_str());
    return false;
  }
  // The rename itself is durable only once the folder's entry is on disk.
  const int dirFd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}
