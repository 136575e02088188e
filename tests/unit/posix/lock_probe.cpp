#include "lock_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// flock belongs to the open file, so a second open of ours contends as another process would.
bool LockHeld(const std::string &lockPath) {
  const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}
