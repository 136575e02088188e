// Saves that never lose a file: the new text goes to a temporary file of a name that no one
// else uses, which is flushed to disk and renamed into place. The same steps on every
// platform, over the calls of platform/files.h; the words for what failed are chosen here.
#pragma once

#include <string>

#include "file_problem.h"

// What one of the module's steps came to. Each function names the ones it returns.
enum class ModuleResult {
  kOk,
  kMissing,     // there is no state file
  kExists,      // something is at the path already, and is left as it was
  kInUse,       // another program holds the module, and nothing is written
  kUnreadable,  // the state file, its link or its lock cannot be used
  kNotSaved,    // the old file is as it was, and no temporary file is left
  kNotDurable,  // the new file is in place, but its folder could not be flushed to disk
  kTempLeft,    // the new file is in place, but so is its temporary file
};

// Who writes a temporary file: each has names of its own, so that the simulator's clean-up
// of what a killed save left can never take a capture's file that is still being written.
enum class Writer { kSave, kCapture };

// The longest part that a temporary file's name adds to the name of the file it becomes.
constexpr size_t kLongestTempSuffix = 24;

// A new name for a temporary file that becomes path: a random part, and an ending that only
// these programs use.
std::string TempNameFor(const std::string &path, Writer writer);

// Whether name is one that TempNameFor(path, writer) gives.
bool IsTempNameFor(const std::string &name, const std::string &path, Writer writer);

// Writes text to a new temporary file beside path, flushes it to disk, renames it over path
// and flushes the folder: kOk, kNotSaved or kNotDurable. An existing path keeps its
// permissions (which the temporary file has from the start) and owner; one without write
// permission is left alone. With Flush::kNone nothing is flushed, neither the file nor the
// folder: the rename still puts the old file or the new one in place, whole, after a crash
// of the program, but not after one of the machine (kOk or kNotSaved).
ModuleResult ReplaceFileDurably(const std::string &path, const std::string &text,
                                FileProblem *problem, Flush flush = Flush::kToDisk);

// The same for a new file, with a rename that never replaces: path gets the new file, or
// nothing changes there. Whatever is at path already (a file, a folder, a device, a link
// even to nothing) gives kExists; kTempLeft as well. The temporary file has writer's names.
ModuleResult CreateFileDurably(const std::string &path, const std::string &text, Writer writer,
                               FileProblem *problem);

// Removes the temporary files that killed saves of the module at path left: files of the
// simulator's names for it, owned by this user. Only to be called with the module's lock.
void RemoveLeftoverSaves(const std::string &path);
