// POSIX: lstat and O_NOFOLLOW so that no planted link is followed, O_NONBLOCK so that no pipe
// can hold an open, flock for the lock, fsync and rename for durable saves. Every system call
// goes through the table below, where a test may fail it.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/system_calls.h"

namespace {

enum Call {
  kAccess,
  kClose,
  kFchmod,
  kFchown,
  kFcntl,
  kFlock,
  kFstat,
  kFsync,
  kGetrandom,
  kLink,
  kLstat,
  kOpen,
  kOpendir,
  kRead,
  kReadlink,
  kReaddir,
  kRename,
  kRenameat2,
  kUnlink,
  kWrite,
  kCalls
};

// In the order of Call, one entry for each.
SystemCall table[] = {
    {"access", 0, 0, 0, 0, nullptr},    {"close", 0, 0, 0, 0, nullptr},
    {"fchmod", 0, 0, 0, 0, nullptr},    {"fchown", 0, 0, 0, 0, nullptr},
    {"fcntl", 0, 0, 0, 0, nullptr},     {"flock", 0, 0, 0, 0, nullptr},
    {"fstat", 0, 0, 0, 0, nullptr},     {"fsync", 0, 0, 0, 0, nullptr},
    {"getrandom", 0, 0, 0, 0, nullptr}, {"link", 0, 0, 0, 0, nullptr},
    {"lstat", 0, 0, 0, 0, nullptr},     {"open", 0, 0, 0, 0, nullptr},
    {"opendir", 0, 0, 0, 0, nullptr},   {"read", 0, 0, 0, 0, nullptr},
    {"readlink", 0, 0, 0, 0, nullptr},  {"readdir", 0, 0, 0, 0, nullptr},
    {"rename", 0, 0, 0, 0, nullptr},    {"renameat2", 0, 0, 0, 0, nullptr},
    {"unlink", 0, 0, 0, 0, nullptr},    {"write", 0, 0, 0, 0, nullptr},
};
static_assert(sizeof table / sizeof table[0] == kCalls, "one entry for each call");

// Whether the call fails here, as a test asked; errno is then its error.
bool Fails(Call call) {
  if (!SystemCallFails(table[call]))
    return false;
  errno = static_cast<int>(table[call].error);
  return true;
}

// The stand-in that a test put in the call's place, or the system call itself. The system call
// is called by name, never through its address: an address taken is bound at every start of
// the program, a call by name only when it is first made.
#define SYSTEM_CALL(call, function, ...)                                         \
  (table[call].standIn != nullptr                                                \
       ? reinterpret_cast<decltype(&function)>(table[call].standIn)(__VA_ARGS__) \
       : function(__VA_ARGS__))

int Access(const char *path, int how) {
  return Fails(kAccess) ? -1 : SYSTEM_CALL(kAccess, access, path, how);
}
// The descriptor goes whatever close says, as on Linux: a failure only tells of lost data.
int Close(int fd) {
  const int closed = SYSTEM_CALL(kClose, close, fd);
  return Fails(kClose) ? -1 : closed;
}
int Fchmod(int fd, mode_t mode) {
  return Fails(kFchmod) ? -1 : SYSTEM_CALL(kFchmod, fchmod, fd, mode);
}
int Fchown(int fd, uid_t uid, gid_t gid) {
  return Fails(kFchown) ? -1 : SYSTEM_CALL(kFchown, fchown, fd, uid, gid);
}
int DupAbove(int fd, int least) {
  return Fails(kFcntl) ? -1 : SYSTEM_CALL(kFcntl, fcntl, fd, F_DUPFD_CLOEXEC, least);
}
int Flock(int fd, int how) {
  return Fails(kFlock) ? -1 : SYSTEM_CALL(kFlock, flock, fd, how);
}
int Fstat(int fd, struct stat *st) {
  return Fails(kFstat) ? -1 : SYSTEM_CALL(kFstat, fstat, fd, st);
}
int Fsync(int fd) {
  return Fails(kFsync) ? -1 : SYSTEM_CALL(kFsync, fsync, fd);
}
ssize_t GetRandom(void *bits, size_t size) {
  return Fails(kGetrandom) ? -1 : SYSTEM_CALL(kGetrandom, getrandom, bits, size, GRND_NONBLOCK);
}
int Link(const char *from, const char *to) {
  return Fails(kLink) ? -1 : SYSTEM_CALL(kLink, link, from, to);
}
int Lstat(const char *path, struct stat *st) {
  return Fails(kLstat) ? -1 : SYSTEM_CALL(kLstat, lstat, path, st);
}
int Open(const char *path, int flags, mode_t mode) {
  return Fails(kOpen) ? -1 : SYSTEM_CALL(kOpen, open, path, flags, mode);
}
DIR *OpenDir(const char *path) {
  return Fails(kOpendir) ? nullptr : SYSTEM_CALL(kOpendir, opendir, path);
}
ssize_t Read(int fd, void *buffer, size_t size) {
  return Fails(kRead) ? -1 : SYSTEM_CALL(kRead, read, fd, buffer, size);
}
ssize_t ReadLink(const char *path, char *buffer, size_t size) {
  return Fails(kReadlink) ? -1 : SYSTEM_CALL(kReadlink, readlink, path, buffer, size);
}
// readdir says nothing of an error but through errno, which it leaves alone at the end.
const dirent *ReadDir(DIR *dir) {
  errno = 0;
  return Fails(kReaddir) ? nullptr : SYSTEM_CALL(kReaddir, readdir, dir);
}
int Rename(const char *from, const char *to) {
  return Fails(kRename) ? -1 : SYSTEM_CALL(kRename, rename, from, to);
}
int RenameNoReplace(const char *from, const char *to) {
  return Fails(kRenameat2)
             ? -1
             : SYSTEM_CALL(kRenameat2, renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int RenameExchange(const char *from, const char *to) {
  return Fails(kRenameat2)
             ? -1
             : SYSTEM_CALL(kRenameat2, renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}
int Unlink(const char *path) {
  return Fails(kUnlink) ? -1 : SYSTEM_CALL(kUnlink, unlink, path);
}
ssize_t Write(int fd, const void *data, size_t size) {
  return Fails(kWrite) ? -1 : SYSTEM_CALL(kWrite, write, fd, data, size);
}

int lockFd = -1;
std::string createdLock;  // the lock file this process made, while it holds it
std::atomic<bool> forkHandlerSet{false};

// A child that fork() makes shares the lock's open file with its parent: it lets go of its
// copy at once, so that the lock stays the parent's alone and ends with the parent's. Only
// the descriptor goes: an unlock or a removal would take the lock from the parent too.
void DropLockInChild() {
  if (lockFd >= 0)
    close(lockFd);
  lockFd = -1;
  createdLock.clear();
}

constexpr int kMaxLinks = 32;      // as the kernel's own limit on links in a row
constexpr int kLockAttempts = 20;  // each one lost only to another open's removal

FileResult Failed(FileKind kind, const char *call, const std::string &path, int error = errno) {
  return {kind, call, path, static_cast<uint32_t>(error)};
}

FileResult Found(FileKind kind, const char *call, const std::string &path) {
  return {kind, call, path, 0};
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a file that is not a regular one is.
FileKind NotAFile(mode_t mode) {
  return S_ISDIR(mode) ? FileKind::kFolder : FileKind::kNotFile;
}

// open, but never onto descriptors 0-2: in a program started with stdout closed, a file of
// ours given descriptor 1 would receive everything the program prints.
int OpenAboveStdio(const char *path, int flags, mode_t mode = 0) {
  const int fd = Open(path, flags, mode);
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  const int moved = DupAbove(fd, STDERR_FILENO + 1);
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
    const ssize_t n = Write(fd, text.data() + done, text.size() - done);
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
  return Access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// Opens the lock file, creating it when it is missing; sets created when it did.
int OpenLockFile(const std::string &lockPath, bool *created, FileResult *result) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    struct stat st;
    if (Lstat(lockPath.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        *result =
            Found(S_ISLNK(st.st_mode) ? FileKind::kLink : NotAFile(st.st_mode), "lstat", lockPath);
        return -1;
      }
      const int fd = OpenAboveStdio(lockPath.c_str(), flags);
      if (fd >= 0 || errno != ENOENT) {
        *created = false;
        if (fd < 0)
          *result =
              Failed(errno == ELOOP ? FileKind::kLink : FileKind::kCannotOpen, "open", lockPath);
        return fd;
      }
    } else if (errno != ENOENT) {
      *result = Failed(FileKind::kCannotExamine, "lstat", lockPath);
      return -1;
    }
    const int fd = OpenAboveStdio(lockPath.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) {
      *created = fd >= 0;
      if (fd < 0)
        *result = Failed(FileKind::kCannotCreate, "open", lockPath);
      return fd;
    }
  }
  *result = Found(FileKind::kKeepsChanging, "open", lockPath);
  return -1;
}

}  // namespace

SystemCall *SystemCalls(size_t *count) {
  *count = kCalls;
  return table;
}

std::string SystemErrorText(uint32_t error) {
  return std::strerror(static_cast<int>(error));
}

FileResult AnchorPath(const std::string &path, PathAnchor *anchor) {
  *anchor = {};
  if (!path.empty() && path[0] == '/')
    return {};
  char *current = getcwd(nullptr, 0);  // of any length
  if (current == nullptr)
    return Failed(FileKind::kCannotExamine, "getcwd", ".");
  anchor->absolute = current;
  std::free(current);
  if (anchor->absolute.back() != '/')
    anchor->absolute += '/';
  return {};
}

FileResult ResolveLinks(const std::string &path, std::string *target) {
  std::string at = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (Lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && links == 0) {
        *target = at;
        return Found(FileKind::kMissing, "lstat", at);
      }
      // A link to nothing: creating its target would put a module wherever the link
      // points, which is just what a planted link wants.
      return errno == ENOENT ? Found(FileKind::kDanglingLink, "lstat", path)
                             : Failed(FileKind::kCannotExamine, "lstat", at);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode))
        return Found(NotAFile(st.st_mode), "lstat", at);
      *target = at;
      return {};
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ReadLink(at.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size())
      return Failed(FileKind::kCannotReadLink, "readlink", at, n < 0 ? errno : ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    at = link[0] == '/' ? link : FolderOf(at) + "/" + link;
  }
  return Found(FileKind::kTooManyLinks, "lstat", path);
}

FileResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text, Links links) {
  const int follow = links == Links::kFollow ? 0 : O_NOFOLLOW;
  const int fd = OpenAboveStdio(path.c_str(), O_RDONLY | follow | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return Failed(errno == ENOENT ? FileKind::kMissing : FileKind::kCannotOpen, "open", path);
  struct stat st;
  const bool examined = Fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    const FileResult result = examined ? Found(NotAFile(st.st_mode), "fstat", path)
                                       : Failed(FileKind::kCannotExamine, "fstat", path);
    close(fd);
    return result;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    close(fd);
    return Found(FileKind::kTooLarge, "fstat", path);
  }
  // One byte more than the size tells a file that grew while it was read.
  std::string buffer(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = Read(fd, &buffer[got], buffer.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const FileResult result = Failed(FileKind::kCannotRead, "read", path);
      close(fd);
      return result;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  Close(fd);  // a file only read has lost nothing
  if (got > static_cast<size_t>(st.st_size))
    return Found(FileKind::kChanged, "read", path);
  buffer.resize(got);
  *text = std::move(buffer);
  return {};
}

FileResult WhatIsAt(const std::string &path) {
  struct stat st;
  if (Lstat(path.c_str(), &st) == 0)
    return Found(FileKind::kExists, "lstat", path);
  if (errno == ENOENT)
    return {};
  return Failed(FileKind::kCannotExamine, "lstat", path);
}

FileResult CheckFolderWritable(const std::string &path) {
  const std::string folder = FolderOf(path);
  if (Access(folder.c_str(), W_OK) == 0)
    return {};
  const FileKind kind = errno == EROFS    ? FileKind::kReadOnlyDisk
                        : errno == EACCES ? FileKind::kReadOnly
                        : errno == ENOENT ? FileKind::kNoFolder
                                          : FileKind::kCannotExamine;
  return kind == FileKind::kCannotExamine ? Failed(kind, "access", folder)
                                          : Found(kind, "access", folder);
}

FileResult TakeLock(const std::string &lockPath) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    bool created = false;
    FileResult result;
    const int fd = OpenLockFile(lockPath, &created, &result);
    if (fd < 0)
      return result;
    struct stat held;
    const bool examined = Fstat(fd, &held) == 0;
    if (!examined || !S_ISREG(held.st_mode)) {
      result = examined ? Found(FileKind::kNotFile, "fstat", lockPath)
                        : Failed(FileKind::kCannotExamine, "fstat", lockPath);
      close(fd);
      return result;
    }
    if (Flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockErrno = errno;
      close(fd);
      if (lockErrno == EWOULDBLOCK)
        return Failed(FileKind::kInUse, "flock", lockPath, lockErrno);
      return Failed(FileKind::kCannotLock, "flock", lockPath, lockErrno);
    }
    // Another open may have removed the file between our open and our lock (one that
    // created it for a path it then refused): a lock on a removed file excludes nobody.
    struct stat named;
    const bool there = Lstat(lockPath.c_str(), &named) == 0;
    if (there && SameFile(named, held)) {
      if (!forkHandlerSet.exchange(true))
        pthread_atfork(nullptr, nullptr, DropLockInChild);
      lockFd = fd;
      createdLock = created ? lockPath : "";
      return {};
    }
    const int lookErrno = errno;
    close(fd);
    if (!there && lookErrno != ENOENT)
      return Failed(FileKind::kCannotExamine, "lstat", lockPath, lookErrno);
  }
  return Found(FileKind::kKeepsChanging, "lstat", lockPath);
}

void ReleaseLock(bool forget) {
  if (lockFd < 0)
    return;
  // Removed while still held, so that whoever opened it meanwhile sees it gone and retries.
  if (forget && !createdLock.empty())
    Unlink(createdLock.c_str());
  Close(lockFd);
  lockFd = -1;
  createdLock.clear();
}

size_t LengthOfName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

FileResult ExamineReplaced(const std::string &path, Replaced *replaced) {
  // Only ENOENT means there is none yet.
  const int fd = OpenAboveStdio(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *replaced = Replaced{path};
      return {};
    }
    return Failed(FileKind::kCannotExamine, "open", path);
  }
  struct stat st;
  const bool examined = Fstat(fd, &st) == 0;
  const int refusal = !examined ? errno : WriteRefusal(path, st);
  if (refusal != 0) {
    close(fd);
    if (refusal == EACCES || refusal == EROFS)
      return Found(FileKind::kReadOnly, examined ? "access" : "fstat", path);
    return Failed(FileKind::kCannotExamine, examined ? "access" : "fstat", path, refusal);
  }
  *replaced = Replaced{path, true, fd, static_cast<uint32_t>(st.st_mode & 0777)};
  return {};
}

void ForgetReplaced(Replaced *replaced) {
  if (replaced->handle >= 0)
    close(static_cast<int>(replaced->handle));
  replaced->handle = -1;
}

FileResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file) {
  // O_EXCL never opens what is already there: not a planted link, not a pipe. The mode is
  // the replaced file's from the start, which the umask can only narrow.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = replaced.exists ? static_cast<mode_t>(replaced.bits) : 0644;
  const int fd = OpenAboveStdio(path.c_str(), flags, mode);
  if (fd >= 0) {
    *file = fd;
    return {};
  }
  if (errno == EEXIST)
    return Found(FileKind::kExists, "open", path);
  return Failed(FileKind::kCannotCreate, "open", path);
}

FileResult FillNewFile(intptr_t file, const std::string &path, const std::string &text,
                       const Replaced &replaced, Flush flush) {
  const int fd = static_cast<int>(file);
  const int old = static_cast<int>(replaced.handle);
  struct stat was, mine;
  FileResult result;
  if (!WriteAll(fd, text)) {
    result = Failed(FileKind::kCannotWrite, "write", path);
  } else if (replaced.exists && (Fstat(old, &was) != 0 || Fstat(fd, &mine) != 0)) {
    result = Failed(FileKind::kCannotExamine, "fstat", path);
  } else if (replaced.exists && (mine.st_uid != was.st_uid || mine.st_gid != was.st_gid) &&
             Fchown(fd, was.st_uid, was.st_gid) != 0) {
    // Only root can give a file away: a save by another user would hand the module to the
    // saver, or move it out of its group, so it is refused instead. The usual save, by the
    // file's own owner, makes no chown at all, which a file system without owners (FAT, some
    // network mounts) might refuse.
    result = Failed(FileKind::kCannotKeepOwner, "fchown", replaced.path);
  } else if (replaced.exists && (mine.st_mode & 0777) != (was.st_mode & 0777) &&
             Fchmod(fd, was.st_mode & 0777) != 0) {
    // Only where the umask narrowed the mode, or the file's mode changed meanwhile.
    result = Failed(FileKind::kCannotKeepMode, "fchmod", path);
  } else if (flush == Flush::kToDisk && Fsync(fd) != 0) {
    result = Failed(FileKind::kCannotFlush, "fsync", path);
  } else {
    if (Close(fd) == 0)
      return {};
    return Failed(FileKind::kCannotWrite, "close", path);
  }
  close(fd);
  return result;
}

FileResult RemoveFile(const std::string &path) {
  struct stat st;
  if (Lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Found(FileKind::kFolder, "lstat", path);
  if (Unlink(path.c_str()) == 0)
    return {};
  return Failed(FileKind::kCannotRemove, "unlink", path);
}

// rename writes nothing through: the folder's flush (FlushFolderOf) is what makes it durable.
// A save that is not to be flushed swaps the two names instead, then removes the old file,
// now under the temporary name: a rename that replaces a file makes ext4 start writing the
// new one to disk there and then (its auto_da_alloc), which would cost such a save most of its
// time. Either way the path holds the old file or the new one, whole, at every moment; a
// program killed between the two steps leaves the old file under a temporary file's name,
// which the next open removes. Where the swap cannot be made (a file system without it),
// the rename.
FileResult RenameOver(const std::string &from, const std::string &to, Flush flush) {
  if (flush == Flush::kNone && RenameExchange(from.c_str(), to.c_str()) == 0) {
    Unlink(from.c_str());
    return {};
  }
  if (Rename(from.c_str(), to.c_str()) == 0)
    return {};
  return Failed(FileKind::kCannotRename, "rename", from);
}

FileResult RenameNew(const std::string &from, const std::string &to) {
  if (RenameNoReplace(from.c_str(), to.c_str()) == 0)
    return {};
  int error = errno;
  const char *call = "renameat2";
  // A file system without the no-replace rename gets a link, which cannot replace either.
  if (error == EINVAL || error == ENOSYS) {
    if (Link(from.c_str(), to.c_str()) == 0)
      return Found(FileKind::kLinked, "link", to);
    error = errno;
    call = "link";
  }
  if (error == EEXIST)
    return Found(FileKind::kExists, call, to);
  return Failed(FileKind::kCannotRename, call, from, error);
}

FileResult CreateLogFile(const std::string &path, intptr_t *file) {
  return CreateNewFile(path, Replaced{}, file);
}

FileResult AppendToLogFile(intptr_t file, const std::string &path, const std::string &text) {
  const int fd = static_cast<int>(file);
  ssize_t n = -1;
  do {
    n = Write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    return Failed(FileKind::kCannotWrite, "write", path);
  if (static_cast<size_t>(n) == text.size())
    return {};
  // A short write leaves no error behind; writing the rest says why the system stopped (a
  // full disk: ENOSPC). The line is given up all the same.
  const size_t done = static_cast<size_t>(n);
  if (Write(fd, text.data() + done, text.size() - done) < 0)
    return Failed(FileKind::kCannotWrite, "write", path);
  return Failed(FileKind::kCannotWrite, "write", path, EIO);
}

FileResult CutLogFile(intptr_t file, const std::string &path, uint64_t size) {
  if (ftruncate(static_cast<int>(file), static_cast<off_t>(size)) != 0)
    return Failed(FileKind::kCannotWrite, "ftruncate", path);
  return {};
}

void CloseLogFile(intptr_t file) {
  close(static_cast<int>(file));
}

FileResult FlushFolderOf(const std::string &path) {
  const std::string folder = FolderOf(path);
  const int dirFd = OpenAboveStdio(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return Failed(FileKind::kCannotOpen, "open", folder);
  const bool flushed = Fsync(dirFd) == 0;
  const int flushErrno = errno;
  close(dirFd);
  if (!flushed)
    return Failed(FileKind::kCannotFlush, "fsync", folder, flushErrno);
  return {};
}

std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix) {
  std::vector<std::string> found;
  const size_t slash = prefix.rfind('/');
  const std::string folder = FolderOf(prefix);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR *dir = OpenDir(folder.c_str());
  if (dir == nullptr)
    return found;
  const uid_t me = geteuid();
  while (const dirent *entry = ReadDir(dir)) {
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0)
      continue;
    const std::string path = prefix + (entry->d_name + start.size());
    struct stat st;
    if (Lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
      found.push_back(path);
  }
  closedir(dir);
  return found;
}

uint64_t RandomBitsForNames() {
  uint64_t bits = 0;
  if (GetRandom(&bits, sizeof bits) == static_cast<ssize_t>(sizeof bits))
    return bits;
  // A kernel older than 3.17 has no getrandom: the process and the moment still tell runs
  // apart.
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_sec) << 20 ^
         static_cast<uint64_t>(now.tv_nsec);
}
