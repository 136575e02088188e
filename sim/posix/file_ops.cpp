// POSIX: lstat and O_NOFOLLOW so that no planted link is followed, O_NONBLOCK so that no pipe
// can hold an open, flock for the device lock, fsync and rename for durable saves.
#include "sim/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
                         FileProblem *problem, Links links) {
  const int follow = links == Links::kFollow ? 0 : O_NOFOLLOW;
  const int fd = OpenAboveStdio(path.c_str(), O_RDONLY | follow | O_NONBLOCK | O_CLOEXEC);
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

size_t LengthOfName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

PathKind WhatIsAt(const std::string &path, FileProblem *problem) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0)
    return PathKind::kFile;
  if (errno == ENOENT)
    return PathKind::kMissing;
  *problem = Failed("cannot be examined", path);
  return PathKind::kBad;
}

bool ExamineReplaced(const std::string &path, Replaced *replaced, FileProblem *problem) {
  // Only ENOENT means there is none yet.
  const int fd = OpenAboveStdio(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *replaced = Replaced{path};
      return true;
    }
    *problem = Failed("state file cannot be examined", path);
    return false;
  }
  struct stat st;
  int refusal = fstat(fd, &st) != 0 ? errno : WriteRefusal(path, st);
  if (refusal != 0) {
    close(fd);
    const bool readOnly = refusal == EACCES || refusal == EROFS;
    *problem = readOnly ? FileProblem{"state file is read-only", path}
                        : Failed("state file cannot be examined", path, refusal);
    return false;
  }
  *replaced = Replaced{path, true, fd, static_cast<uint32_t>(st.st_mode & 0777)};
  return true;
}

void ForgetReplaced(Replaced *replaced) {
  if (replaced->handle >= 0)
    close(static_cast<int>(replaced->handle));
  replaced->handle = -1;
}

CreateResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file,
                           FileProblem *problem) {
  // O_EXCL never opens what is already there: not a planted link, not a pipe. The mode is
  // the replaced file's from the start, which the umask can only narrow.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = replaced.exists ? static_cast<mode_t>(replaced.bits) : 0644;
  const int fd = OpenAboveStdio(path.c_str(), flags, mode);
  if (fd >= 0) {
    *file = fd;
    return CreateResult::kCreated;
  }
  if (errno == EEXIST)
    return CreateResult::kTaken;
  *problem = Failed("cannot create the temporary file", path);
  return CreateResult::kFailed;
}

bool FillNewFile(intptr_t file, const std::string &path, const std::string &text,
                 const Replaced &replaced, FileProblem *problem) {
  const int fd = static_cast<int>(file);
  const int old = static_cast<int>(replaced.handle);
  struct stat was, mine;
  if (!WriteAll(fd, text)) {
    *problem = Failed("cannot write the temporary file", path);
  } else if (replaced.exists && (fstat(old, &was) != 0 || fstat(fd, &mine) != 0)) {
    *problem = Failed("cannot examine the state file and its temporary file", path);
  } else if (replaced.exists && (mine.st_uid != was.st_uid || mine.st_gid != was.st_gid) &&
             fchown(fd, was.st_uid, was.st_gid) != 0) {
    // Only root can give a file away: a save by another user would hand the module to the
    // saver, or move it out of its group, so it is refused instead. The usual save, by the
    // file's own owner, makes no chown at all, which a file system without owners (FAT, some
    // network mounts) might refuse.
    *problem = Failed("cannot keep the state file's owner and group", replaced.path);
  } else if (replaced.exists && (mine.st_mode & 0777) != (was.st_mode & 0777) &&
             fchmod(fd, was.st_mode & 0777) != 0) {
    // Only where the umask narrowed the mode, or the file's mode changed meanwhile.
    *problem = Failed("cannot give the temporary file the state file's permissions", path);
  } else if (fsync(fd) != 0) {
    *problem = Failed("cannot flush the temporary file to disk", path);
  } else {
    if (close(fd) == 0)
      return true;
    *problem = Failed("cannot write the temporary file", path);
    return false;
  }
  close(fd);
  return false;
}

bool RemoveFile(const std::string &path, FileProblem *problem) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *problem = {"is a folder, not a file", path};
    return false;
  }
  if (unlink(path.c_str()) == 0)
    return true;
  *problem = Failed("cannot remove the temporary file", path);
  return false;
}

bool RenameOver(const std::string &from, const std::string &to, FileProblem *problem) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  *problem = Failed("cannot rename the temporary file over the state file", from);
  return false;
}

RenameResult RenameNew(const std::string &from, const std::string &to, FileProblem *problem) {
  int error = 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return RenameResult::kRenamed;
  error = errno;
  // A file system without the no-replace rename gets a link, which cannot replace either.
  if (error == EINVAL || error == ENOSYS) {
    if (link(from.c_str(), to.c_str()) == 0)
      return RenameResult::kLinked;
    error = errno;
  }
  if (error == EEXIST) {
    *problem = {"already exists", to};
    return RenameResult::kExists;
  }
  *problem = Failed("cannot rename the temporary file", from, error);
  return RenameResult::kFailed;
}

bool FlushFolderOf(const std::string &path, FileProblem *problem) {
  const std::string folder = FolderOf(path);
  const int dirFd = OpenAboveStdio(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    *problem = Failed("the folder cannot be opened to flush the save to disk", folder);
    return false;
  }
  const bool flushed = fsync(dirFd) == 0;
  const int flushErrno = errno;
  close(dirFd);
  if (!flushed)
    *problem = Failed("the folder could not be flushed to disk after the save", folder, flushErrno);
  return flushed;
}

std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix) {
  std::vector<std::string> found;
  const size_t slash = prefix.rfind('/');
  const std::string folder = FolderOf(prefix);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr)
    return found;
  const uid_t me = geteuid();
  while (const dirent *entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0)
      continue;
    const std::string path = prefix + (entry->d_name + start.size());
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
      found.push_back(path);
  }
  closedir(dir);
  return found;
}

uint64_t RandomBitsForNames() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
    return bits;
  // A kernel older than 3.17 has no getrandom: the process and the moment still tell runs
  // apart.
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_sec) << 20 ^
         static_cast<uint64_t>(now.tv_nsec);
}
