// The platform layer under the state file: every call that touches the file system, one
// implementation per platform (sim/posix, sim/windows). Paths are UTF-8.
#pragma once

#include <stdint.h>

#include <string>

#include "sim_errors.h"

// A variable of the environment, as UTF-8; empty when unset.
std::string EnvironmentText(const char *name);

enum class PathKind { kMissing, kFile, kBad };

// Follows links at the end of path to the file they name, which is where the module lives:
// its saves, temporary file and lock go beside it. kMissing when nothing is at path (its
// file is then created there); kBad, with the problem, when the path names a folder, a
// device or a pipe, a link that leads nowhere, or cannot be examined.
PathKind ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem);

enum class ReadResult { kRead, kMissing, kBad };

// Reads the whole regular file at path without following a link, refusing one larger than
// maxBytes.
ReadResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text,
                         FileProblem *problem);

// Takes the exclusive lock on lockPath without waiting; it lasts until ReleaseDeviceLock or
// the end of the process. Returns 0, SIM_DEVICE_IN_USE, or SIM_STATE_UNREADABLE when the lock
// file cannot be opened, is a link, or is not a regular file.
int32_t TakeDeviceLock(const std::string &lockPath, FileProblem *problem);

// Lets go of the lock. With forget, a lock file that this process created is removed too.
void ReleaseDeviceLock(bool forget);

// Removes what a save that died before its rename left at path; never a folder.
void RemoveLeftover(const std::string &path);

enum class SaveResult {
  kSaved,       // the new file is in place and on disk
  kNotSaved,    // the old file is as it was
  kNotDurable,  // the new file is in place, but its folder could not be flushed to disk
  kExists,      // (CreateFileDurably) something is at path already, and is left as it was
};

// Writes text to a new tempPath, flushes it to disk, renames it over path and flushes the
// folder. An existing path keeps its permissions; one without write permission is left alone.
SaveResult ReplaceFileDurably(const std::string &tempPath, const std::string &path,
                              const std::string &text, FileProblem *problem);

// Writes text to a new tempPath, flushes it to disk, renames it to path with a rename that
// cannot replace, and flushes the folder: path gets a new file, or nothing changes there.
// Whatever is at path already (a file, a folder, a device, a link even to nothing) gives
// kExists.
SaveResult CreateFileDurably(const std::string &tempPath, const std::string &path,
                             const std::string &text, FileProblem *problem);
