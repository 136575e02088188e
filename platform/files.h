// The file calls that the module's files need, one implementation per platform (posix/,
// windows/), each only the system's own calls. They speak of files and system calls: each
// returns what it met, the system call that failed, the path it was given and the system's
// error. What that means for a module, and the words for it, are the callers'. Paths are UTF-8.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class FileKind {
  kOk,
  // What is at the path, as the call found it.
  kMissing,        // nothing is there
  kNoFolder,       // the folder it would be in does not exist (path: the folder)
  kExists,         // something is there already, and is left as it was
  kInUse,          // another program holds it
  kLinked,         // (RenameNew) the file is at to, but from still names it too
  kFolder,         // a folder, where a file was wanted
  kNotFile,        // a device, a pipe or a socket, where a file was wanted
  kLink,           // a link, which is not followed
  kDanglingLink,   // a link that leads nowhere
  kTooManyLinks,   // a chain of more links than the system follows
  kUnknownTarget,  // the system cannot tell which file the path reaches
  kTooLarge,       // larger than the caller reads
  kChanged,        // grew while it was read
  kReadOnly,       // without write permission
  kReadOnlyDisk,   // on a read-only file system
  kKeepsChanging,  // replaced again and again by another program while it was taken
  // A step that the system refused; error says why.
  kCannotExamine,
  kCannotOpen,
  kCannotRead,
  kCannotReadLink,
  kCannotFollowLink,
  kCannotCreate,
  kCannotWrite,
  kCannotKeepOwner,
  kCannotKeepMode,
  kCannotFlush,
  kCannotLock,
  kCannotRemove,
  kCannotRename,
  kCannotReplace,  // a rename over a file failed for that file's sake (path: the file)
};

// What a file call met. error is 0 where the call saw a fact (a link, a folder) rather than
// an error of the system.
struct FileResult {
  FileKind kind = FileKind::kOk;
  const char *call = "";  // the system call, as the system names it ("open", "MoveFileExW")
  std::string path;
  uint32_t error = 0;  // errno, or GetLastError()

  bool ok() const {
    return kind == FileKind::kOk;
  }
};

// The system's own text for error ("Input/output error", "Access is denied (Windows error 5)").
std::string SystemErrorText(uint32_t error);

// Follows links at the end of path to the file they name, into target. kOk with a regular
// file there; kMissing when nothing is at path itself (target is then path); else why not.
FileResult ResolveLinks(const std::string &path, std::string *target);

// What a relative path is taken from: the folder that is current now, for good. given is the
// start of the path that stands for that folder (often empty; "D:" in D:file), absolute the
// folder's full name in its place, so that absolute + the rest names the same file after the
// process changes its current folder. Both empty for a path that names its folder itself.
struct PathAnchor {
  std::string given;
  std::string absolute;
};

// The anchor of path; kCannotExamine when the system cannot name the current folder (one
// that was removed, say).
FileResult AnchorPath(const std::string &path, PathAnchor *anchor);

enum class Links { kRefuse, kFollow };

// Reads the whole regular file at path, refusing one larger than maxBytes. A link at path is
// followed only with Links::kFollow.
FileResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text,
                         Links links = Links::kRefuse);

// Whatever is at path (a file, a folder, a device, a link even to nothing): kExists when
// something is, kOk when nothing is.
FileResult WhatIsAt(const std::string &path);

// Whether new files can be made in the folder of path (POSIX: access; Windows tells only at
// the create).
FileResult CheckFolderWritable(const std::string &path);

// Takes the exclusive lock on lockPath, creating the file when it is missing, without waiting
// (kInUse when another holds it). A lock file that is a link, or not a regular file, is
// refused. The lock lasts until ReleaseLock or the end of the process; a child that fork()
// makes does not have it, and its ReleaseLock leaves the parent's alone.
FileResult TakeLock(const std::string &lockPath);

// Lets go of the lock. With forget, a lock file that this process created is removed too.
void ReleaseLock(bool forget);

// How long a name in a folder may be, counted as LengthOfName counts it.
constexpr size_t kMaxNameLength = 255;

// The length of the last part of path as the file system counts it: bytes on POSIX, UTF-16
// units on Windows.
size_t LengthOfName(const std::string &path);

// What a save keeps of the file it replaces, held from before its temporary file is made
// until after the rename.
struct Replaced {
  std::string path;
  bool exists = false;
  intptr_t handle = -1;  // POSIX: the replaced file, open; it tells its owner and mode late
  uint32_t bits = 0;     // POSIX: its permission bits; Windows: the attributes a user sets
                         // (without a replaced file, a new file's usual ones)
};

// Examines the file that a save will replace; refuses one without write permission
// (kReadOnly). A missing one is kOk, with exists false.
FileResult ExamineReplaced(const std::string &path, Replaced *replaced);
void ForgetReplaced(Replaced *replaced);

// Creates a new file at path, never opening what is there already (kExists, left as it
// was), with the permissions or attributes of the replaced file from the start.
FileResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file);

// Whether a save waits for its file, and the rename that puts it in place, to reach the disk:
// a save that survives a power loss, or one that survives only a crash of the program.
enum class Flush { kToDisk, kNone };

// Writes text to the new file, gives it the replaced file's owner and mode, and with
// Flush::kToDisk flushes it to disk; then closes it, whatever happened.
FileResult FillNewFile(intptr_t file, const std::string &path, const std::string &text,
                       const Replaced &replaced, Flush flush = Flush::kToDisk);

// Removes the file at path itself, never what a link there leads to, and never a folder.
FileResult RemoveFile(const std::string &path);

// Renames from over to, replacing a file there (on Windows, with Flush::kToDisk, written
// through to the disk before it returns).
FileResult RenameOver(const std::string &from, const std::string &to, Flush flush = Flush::kToDisk);

// Renames from to to unless something is at to (kExists, to left as it was; kLinked, see
// above).
FileResult RenameNew(const std::string &from, const std::string &to);

// A file of lines that a program writes as it goes, a line in one write each, and that others
// may read meanwhile: created new at path as CreateNewFile creates (kExists when anything is
// there, left as it was; on Windows a device's name is kNotFile), shared for reading.
FileResult CreateLogFile(const std::string &path, intptr_t *file);

// Writes text at the end of the log file in one write (kCannotWrite). A write that the system
// cuts short gives the error of writing the rest (a full disk), or EIO / ERROR_HANDLE_DISK_FULL.
FileResult AppendToLogFile(intptr_t file, const std::string &path, const std::string &text);

// Cuts the log file back to its first size bytes (kCannotWrite).
FileResult CutLogFile(intptr_t file, const std::string &path, uint64_t size);

void CloseLogFile(intptr_t file);

// Flushes the folder of path, where a rename or a create is durable only once it is on disk.
FileResult FlushFolderOf(const std::string &path);

// Random bits for the temporary files' names, from the system where it gives them cheaply.
// Not a secret: the exclusive create is what keeps a name ours; these bits only make it
// unlikely that another program, or another user, took it first.
uint64_t RandomBitsForNames();

// The names in path's folder that begin with prefix and name a regular file, not a link,
// that this process's user owns: on POSIX its owner, on Windows a plain file (not read-only,
// not a system file) whose security descriptor names the process token's user (or the owner
// the token gives new files) as its owner. A file whose owner cannot be read is not named.
std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix);
