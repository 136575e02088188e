// POSIX: lstat and O_NOFOLLOW so that no planted link is followed, O_NONBLOCK so that no pipe
// can hold an open, flock for the device lock, fsync and rename for durable saves.
#include "file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int lockFd = -1;
std::string createdLock;  // the lock file this process made, while it holds it

constexpr int kMaxLinks = 32;      // as the kernel's own limit on links in a row
constexpr int kLockAttempts = 20;  // each one lost only to another open's removal

FileProblem Failed(const char *what, const std::string &path, int error = errno) {
  return {std::string(what) + ": " + std::strerror(error), path};
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a file that is not a regular one is, for a message.
const char *NotAFile(mode_t mode) {
  return S_ISDIR(mode) ? "is a folder, not a file" : "is not a regular file";
}

// open, but never onto descriptors 0-2: in a program started with stdout closed, a file of
// ours given descriptor 1 would receive everything the program prints.
int OpenAboveStdio(const char *path, int flags, mode_t mode = 0) {
  const int fd = open(path, flags, mode);
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// 0 when the file at path, as st shows it, may be written; else why not (EACCES: it has no
// write permission).
int WriteRefusal(const std::string &path, const struct stat &st) {
  if ((st.st_mode & 0222) == 0)
    return EACCES;
  return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// Creates tempPath as a new file, after removing what a save that died before its rename
// left there. O_EXCL never opens what is already there: not a planted link, not a pipe.
int CreateTemp(const std::string &tempPath, FileProblem *problem) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int fd = OpenAboveStdio(tempPath.c_str(), flags, 0644);
  if (fd >= 0 || errno != EEXIST) {
    if (fd < 0)
      *problem = Failed("cannot create the temporary file", tempPath);
    return fd;
  }
  struct stat in;
  const bool there = lstat(tempPath.c_str(), &in) == 0;
  if (!there && errno != ENOENT) {
    *problem = Failed("the temporary file's name cannot be examined", tempPath);
    return -1;
  }
  if (there && S_ISDIR(in.st_mode)) {
    *problem = {"cannot create the temporary file: a folder is in its place", tempPath};
    return -1;
  }
  // In a sticky folder such as /tmp, what another user put there cannot be removed (EPERM).
  if (unlink(tempPath.c_str()) != 0 && errno != ENOENT) {
    *problem = Failed("cannot remove what is in the temporary file's place", tempPath);
    return -1;
  }
  const int again = OpenAboveStdio(tempPath.c_str(), flags, 0644);
  if (again < 0)
    *problem = Failed("cannot create the temporary file", tempPath);
  return again;
}

// The rename (or the create) of a file is durable only once its folder's entry is on disk.
SaveResult FlushFolderOf(const std::string &path, FileProblem *problem) {
  const std::string folder = FolderOf(path);
  const int dirFd = OpenAboveStdio(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    *problem = Failed("the folder cannot be opened to flush the save to disk", folder);
    return SaveResult::kNotDurable;
  }
  const bool flushed = fsync(dirFd) == 0;
  const int flushErrno = errno;
  close(dirFd);
  if (!flushed) {
    *problem = Failed("the folder could not be flushed to disk after the save", folder, flushErrno);
    return SaveResult::kNotDurable;
  }
  return SaveResult::kSaved;
}

// Renames from to to unless something is at to (EEXIST). A file system that lacks the
// kernel's no-replace rename gets a link, which cannot replace either, and an unlink.
bool RenameNoReplace(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  if (link(from.c_str(), to.c_str()) != 0)
    return false;
  unlink(from.c_str());
  return true;
}

// Opens the lock file, creating it when it is missing; sets created when it did.
int OpenLockFile(const std::string &lockPath, bool *created, FileProblem *problem) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    struct stat st;
    if (lstat(lockPath.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *problem = {"lock file is a link, which is not followed", lockPath};
        return -1;
      }
      if (!S_ISREG(st.st_mode)) {
        *problem = {std::string("lock file ") + NotAFile(st.st_mode), lockPath};
        return -1;
      }
      const int fd = OpenAboveStdio(lockPath.c_str(), flags);
      if (fd >= 0 || errno != ENOENT) {
        *created = false;
        if (fd < 0)
          *problem = Failed(errno == ELOOP ? "lock file is a link, which is not followed"
                                           : "lock file cannot be opened",
                            lockPath);
        return fd;
      }
    } else if (errno != ENOENT) {
      *problem = Failed("lock file cannot be examined", lockPath);
      return -1;
    }
    const int fd = OpenAboveStdio(lockPath.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) {
      *created = fd >= 0;
      if (fd < 0)
        *problem = Failed("lock file cannot be created", lockPath);
      return fd;
    }
  }
  *problem = {"lock file keeps being replaced", lockPath};
  return -1;
}

}  // namespace

std::string EnvironmentText(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

PathKind ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem) {
  std::string at = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && links == 0) {
        *target = at;
        return PathKind::kMissing;
      }
      // A link to nothing: creating its target would put a module wherever the link
      // points, which is just what a planted link wants.
      *problem = errno == ENOENT ? FileProblem{"state file is a link to a missing file", path}
                                 : Failed("state file cannot be examined", at);
      return PathKind::kBad;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) {
        *problem = {NotAFile(st.st_mode), at};
        return PathKind::kBad;
      }
      *target = at;
      return PathKind::kFile;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(at.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) {
      *problem = Failed("state file's link cannot be read", at, n < 0 ? errno : ENAMETOOLONG);
      return PathKind::kBad;
    }
    link.resize(static_cast<size_t>(n));
    at = link[0] == '/' ? link : FolderOf(at) + "/" + link;
  }
  *problem = {"state file is a chain of too many links", path};
  return PathKind::kBad;
}

ReadResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text,
                         FileProblem *problem) {
  const int fd = OpenAboveStdio(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return ReadResult::kMissing;
    *problem = Failed("cannot be opened", path);
    return ReadResult::kBad;
  }
  struct stat st;
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    *problem =
        examined ? FileProblem{NotAFile(st.st_mode), path} : Failed("cannot be examined", path);
    close(fd);
    return ReadResult::kBad;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    *problem = {"file is larger than " + std::to_string(maxBytes / 1024) + " KiB", path};
    close(fd);
    return ReadResult::kBad;
  }
  // One byte more than the size tells a file that grew while it was read.
  std::string buffer(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = read(fd, &buffer[got], buffer.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *problem = Failed("cannot be read", path);
      close(fd);
      return ReadResult::kBad;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > static_cast<size_t>(st.st_size)) {
    *problem = {"file changed while it was read", path};
    return ReadResult::kBad;
  }
  buffer.resize(got);
  *text = std::move(buffer);
  return ReadResult::kRead;
}

int32_t TakeDeviceLock(const std::string &lockPath, FileProblem *problem) {
  // Every save writes a new file into the folder, so a module whose folder cannot be written
  // could never keep a change: it is refused here, before anything is created.
  const std::string folder = FolderOf(lockPath);
  if (access(folder.c_str(), W_OK) != 0) {
    *problem = errno == EROFS    ? FileProblem{"read-only file system", folder}
               : errno == EACCES ? FileProblem{"folder not writable", folder}
               : errno == ENOENT ? FileProblem{"the folder does not exist", folder}
                                 : Failed("the folder cannot be examined", folder);
    return SIM_STATE_UNREADABLE;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    bool created = false;
    const int fd = OpenLockFile(lockPath, &created, problem);
    if (fd < 0)
      return SIM_STATE_UNREADABLE;
    struct stat held;
    const bool examined = fstat(fd, &held) == 0;
    if (!examined || !S_ISREG(held.st_mode)) {
      *problem = examined ? FileProblem{"lock file is not a regular file", lockPath}
                          : Failed("lock file cannot be examined", lockPath);
      close(fd);
      return SIM_STATE_UNREADABLE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockErrno = errno;
      close(fd);
      if (lockErrno == EWOULDBLOCK)
        return SIM_DEVICE_IN_USE;
      *problem = Failed("lock file cannot be locked", lockPath, lockErrno);
      return SIM_STATE_UNREADABLE;
    }
    // Another open may have removed the file between our open and our lock (one that
    // created it for a path it then refused): a lock on a removed file excludes nobody.
    struct stat named;
    const bool there = lstat(lockPath.c_str(), &named) == 0;
    if (there && SameFile(named, held)) {
      lockFd = fd;
      createdLock = created ? lockPath : "";
      return SIM_OK;
    }
    const int lookErrno = errno;
    close(fd);
    if (!there && lookErrno != ENOENT) {
      *problem = Failed("lock file cannot be examined", lockPath, lookErrno);
      return SIM_STATE_UNREADABLE;
    }
  }
  *problem = {"lock file keeps being replaced", lockPath};
  return SIM_STATE_UNREADABLE;
}

void ReleaseDeviceLock(bool forget) {
  if (lockFd < 0)
    return;
  // Removed while still held, so that whoever opened it meanwhile sees it gone and retries.
  if (forget && !createdLock.empty())
    unlink(createdLock.c_str());
  close(lockFd);
  lockFd = -1;
  createdLock.clear();
}

void RemoveLeftover(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    unlink(path.c_str());
}

SaveResult ReplaceFileDurably(const std::string &tempPath, const std::string &path,
                              const std::string &text, FileProblem *problem) {
  // The file this save replaces, held open: its checks and the owner, group and mode that
  // the new file takes are read from it, as late as possible, so that a change of its mode
  // made meanwhile is still seen. Only ENOENT means there is none yet.
  const int oldFd = OpenAboveStdio(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (oldFd < 0 && errno != ENOENT) {
    *problem = Failed("state file cannot be examined", path);
    return SaveResult::kNotSaved;
  }
  const bool exists = oldFd >= 0;
  const int fd = CreateTemp(tempPath, problem);
  if (fd < 0) {
    if (exists)
      close(oldFd);
    return SaveResult::kNotSaved;
  }
  const char *failed = nullptr;
  std::string failedPath = tempPath;
  int error = 0;
  const auto fail = [&](const char *what, const std::string &file, int why) {
    failed = what;
    failedPath = file;
    error = why;
  };
  struct stat old, mine;
  int refusal = 0;
  if (!WriteAll(fd, text)) {
    fail("cannot write the temporary file", tempPath, errno);
  } else if (exists && fstat(oldFd, &old) != 0) {
    fail("state file cannot be examined", path, errno);
  } else if (exists && (refusal = WriteRefusal(path, old)) != 0) {
    const bool readOnly = refusal == EACCES || refusal == EROFS;
    fail(readOnly ? "state file is read-only" : "state file cannot be examined", path,
         readOnly ? 0 : refusal);
  } else if (exists && fstat(fd, &mine) != 0) {
    fail("cannot examine the temporary file", tempPath, errno);
  } else if (exists && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
             fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only root can give a file away: a save by another user would hand the module to the
    // saver, or move it out of its group, so it is refused instead. The usual save, by the
    // file's own owner, makes no chown at all, which a file system without owners (FAT, some
    // network mounts) might refuse.
    fail("cannot keep the state file's owner and group", path, errno);
  } else if (exists && fchmod(fd, old.st_mode & 0777) != 0) {
    fail("cannot give the temporary file the state file's permissions", tempPath, errno);
  } else if (fsync(fd) != 0) {
    fail("cannot flush the temporary file to disk", tempPath, errno);
  }
  if (exists)
    close(oldFd);
  if (close(fd) != 0 && failed == nullptr)
    fail("cannot write the temporary file", tempPath, errno);
  if (failed == nullptr && rename(tempPath.c_str(), path.c_str()) != 0)
    fail("cannot rename the temporary file over the state file", tempPath, errno);
  if (failed != nullptr) {
    *problem = error != 0 ? Failed(failed, failedPath, error) : FileProblem{failed, failedPath};
    unlink(tempPath.c_str());
    return SaveResult::kNotSaved;
  }
  return FlushFolderOf(path, problem);
}

SaveResult CreateFileDurably(const std::string &tempPath, const std::string &path,
                             const std::string &text, FileProblem *problem) {
  // Looked at first, for a clear refusal before anything is written; the rename that cannot
  // replace is what makes sure. A link counts as there, even one that leads nowhere.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *problem = {"already exists", path};
    return SaveResult::kExists;
  }
  if (errno != ENOENT) {
    *problem = Failed("cannot be examined", path);
    return SaveResult::kNotSaved;
  }
  const int fd = CreateTemp(tempPath, problem);
  if (fd < 0)
    return SaveResult::kNotSaved;
  const char *failed = !WriteAll(fd, text) ? "cannot write the temporary file"
                       : fsync(fd) != 0    ? "cannot flush the temporary file to disk"
                                           : nullptr;
  int error = errno;
  if (close(fd) != 0 && failed == nullptr) {
    failed = "cannot write the temporary file";
    error = errno;
  }
  if (failed == nullptr && !RenameNoReplace(tempPath, path)) {
    error = errno;
    failed = error == EEXIST ? "already exists" : "cannot rename the temporary file";
  }
  if (failed != nullptr) {
    unlink(tempPath.c_str());
    if (error == EEXIST) {
      *problem = {failed, path};
      return SaveResult::kExists;
    }
    *problem = Failed(failed, tempPath, error);
    return SaveResult::kNotSaved;
  }
  return FlushFolderOf(path, problem);
}
