// The platform layer under the state file: every call that touches the file system, one
// implementation per platform (sim/posix, sim/windows), each only the system's own calls.
// What the saves do with them, and in which order, is file_save.cpp's. Paths are UTF-8.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim_errors.h"

enum class PathKind { kMissing, kFile, kBad };

// Follows links at the end of path to the file they name, which is where the module lives:
// its saves, temporary files and lock go beside it. kMissing when nothing is at path (its
// file is then created there); kBad, with the problem, when the path names a folder, a
// device or a pipe, a link that leads nowhere, or cannot be examined.
PathKind ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem);

enum class ReadResult { kRead, kMissing, kBad };
enum class Links { kRefuse, kFollow };

// Reads the whole regular file at path, refusing one larger than maxBytes. A link at path is
// followed only with Links::kFollow: files that the programs also write are read without.
ReadResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text,
                         FileProblem *problem, Links links = Links::kRefuse);

// Takes the exclusive lock on lockPath without waiting; it lasts until ReleaseDeviceLock or
// the end of the process. Returns 0, SIM_DEVICE_IN_USE, or SIM_STATE_UNREADABLE when the lock
// file cannot be opened, is a link, or is not a regular file.
int32_t TakeDeviceLock(const std::string &lockPath, FileProblem *problem);

// Lets go of the lock. With forget, a lock file that this process created is removed too.
void ReleaseDeviceLock(bool forget);

// How long a name in path's folder may be, counted as LengthOfName counts it.
constexpr size_t kMaxNameLength = 255;

// The length of the last part of path as the file system counts it: bytes on POSIX, UTF-16
// units on Windows.
size_t LengthOfName(const std::string &path);

// Whatever is at path (a file, a folder, a device, a link even to nothing): kFile when
// something is, kMissing when nothing is, kBad when that cannot be told.
PathKind WhatIsAt(const std::string &path, FileProblem *problem);

// What a save keeps of the file it replaces, held from before its temporary file is made
// until after the rename.
struct Replaced {
  std::string path;
  bool exists = false;
  intptr_t handle = -1;  // POSIX: the replaced file, open; it tells its owner and mode late
  uint32_t bits = 0;     // POSIX: its permission bits; Windows: the attributes a user sets
                         // (without a replaced file, a new file's usual ones)
};

// Examines the file that a save will replace; refuses one without write permission.
bool ExamineReplaced(const std::string &path, Replaced *replaced, FileProblem *problem);
void ForgetReplaced(Replaced *replaced);

enum class CreateResult { kCreated, kTaken, kFailed };

// Creates a new file at path, never opening what is there already (kTaken, left as it was),
// with the permissions or attributes of the replaced file from the start.
CreateResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file,
                           FileProblem *problem);

// Writes text to the new file, gives it the replaced file's owner, and flushes it to disk;
// then closes it, whatever happened.
bool FillNewFile(intptr_t file, const std::string &path, const std::string &text,
                 const Replaced &replaced, FileProblem *problem);

// Removes the file at path itself, never what a link there leads to, and never a folder.
bool RemoveFile(const std::string &path, FileProblem *problem);

// Renames from over to (replacing a file there).
bool RenameOver(const std::string &from, const std::string &to, FileProblem *problem);

enum class RenameResult {
  kRenamed,  // from is now at to
  kLinked,   // the file is at to, but from still names it too: a file system without a
             // rename that cannot replace gets a link, which cannot replace either
  kExists,   // something is at to already, and is left as it was
  kFailed,
};

// Renames from to to unless something is at to.
RenameResult RenameNew(const std::string &from, const std::string &to, FileProblem *problem);

// Flushes the folder of path, where a rename or a create is durable only once it is on disk.
bool FlushFolderOf(const std::string &path, FileProblem *problem);

// Random bits for the temporary files' names, from the system where it gives them cheaply.
// Not a secret: the exclusive create is what keeps a name ours; these bits only make it
// unlikely that another program, or another user, took it first.
uint64_t RandomBitsForNames();

// The names in path's folder that begin with prefix and name a regular file, not a link,
// that this process's user owns: on POSIX its owner, on Windows a plain file (not read-only,
// not a system file) whose security descriptor names the process token's user (or the owner
// the token gives new files) as its owner. A file whose owner cannot be read is not named.
std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix);
