// The module's state file and its one protocol: the open (its links followed, its lock taken,
// the file read, or created when missing), the saves, and the create of a new module, which
// holds the lock over its look and its create, for the simulator and for capture alike.
// Every outcome is a ModuleResult with a FileProblem in the module's words; the callers map
// them to their own codes and lines.
#pragma once

#include <string>

#include "file_save.h"
#include "module.h"

// Reads the whole file at path (kOk, kMissing or kUnreadable), refusing one larger than
// maxBytes. A link at path is followed only with Links::kFollow.
ModuleResult ReadWhole(const std::string &path, size_t maxBytes, std::string *text,
                       FileProblem *problem, Links links = Links::kRefuse);

// Follows links at the end of path to the file they name, which is where the module lives:
// its saves, temporary files and lock go beside it. kOk with a file there, kMissing when
// nothing is at path (its file is then created there), else kUnreadable: the path names a
// folder, a device or a pipe, a link that leads nowhere, or cannot be examined.
ModuleResult ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem);

// Reads and parses the state file at path, a path that ResolveStatePath gave: kOk, kMissing
// or kUnreadable.
ModuleResult LoadStateFile(const std::string &path, Module *module, FileProblem *problem);

// Writes state to a temporary file beside path, flushes it to disk and renames it over path,
// so that a crash leaves either the old file or the new one (kOk, kNotSaved, kNotDurable). A
// file that the reader would refuse (larger than it reads) is never written: kNotSaved,
// naming its size. Flush::kNone flushes nothing: the old file or the new one after a crash of
// the program, not of the machine.
ModuleResult SaveStateFile(const std::string &path, const Module &module, FileProblem *problem,
                           Flush flush = Flush::kToDisk);

// Writes state to a new file at path the same way, with a rename that never replaces what is
// at path already (kExists). The temporary file has writer's names. It takes no lock: see
// CreateModule.
ModuleResult CreateStateFile(const std::string &path, const Module &module, Writer writer,
                             FileProblem *problem);

// Why the simulator could not keep a module at path: a name that leaves no room for the
// names of its lock and temporary files beside it. "" when it can.
std::string StateNameProblem(const std::string &path);

// Why the simulator would refuse a state file holding state, now or after a run: larger than
// it reads once a run has set the DAC codes, or a text that it does not hold. "" when every
// run can keep its changes in the file and the file still opens.
std::string StateProblem(const Module &module);

// The device's lock file.
std::string LockPathFor(const std::string &path);

// Takes the module's lock on lockPath without waiting: kOk, kInUse, or kUnreadable when the
// module's folder cannot be written (every save writes a new file there) or the lock file
// cannot be used. It lasts until ReleaseDeviceLock or the end of the process.
ModuleResult TakeDeviceLock(const std::string &lockPath, FileProblem *problem);

// Lets go of the lock. With forget, a lock file that this process created is removed too.
void ReleaseDeviceLock(bool forget);

// Opens the module at path for a run: its links followed into target, its name checked, its
// lock taken and kept, its file read into state, or created as a factory module when it is
// missing, and what killed saves left removed. kOk; kUnreadable; kInUse; kNotSaved when the
// create failed. Nothing is created or removed beside a path that is then refused, so that a
// mistyped path costs the user nothing.
ModuleResult OpenModule(const std::string &path, std::string *target, Module *module,
                        FileProblem *problem);

// The module's lock as a create holds it from its look to its create.
struct CreateHold {
  bool locked = false;  // the lock is held, and CreateModule or LetGoOfCreate lets it go
  ModuleResult lockResult = ModuleResult::kOk;  // why it could not be taken, for the create
  FileProblem lockProblem;
};

// Whether a module may be created at path, looked at under the module's lock, which *hold then
// keeps for CreateModule: kOk when nothing is there, kExists, kInUse, or kUnreadable when it
// cannot be looked at. On any result but kOk the lock is let go. A lock that cannot be taken
// for another reason is kept in *hold for the create to name.
ModuleResult LookBeforeCreate(const std::string &path, CreateHold *hold, FileProblem *problem);

// Creates the module at path under the lock that LookBeforeCreate took, which it lets go, as
// the open of a missing module does: a run that comes later finds the module whole. kExists
// when a program that takes no lock made path first; kInUse or kNotSaved when the look could
// not take the lock. A lock file made for it goes with it.
ModuleResult CreateModule(const std::string &path, const Module &module, Writer writer,
                          CreateHold *hold, FileProblem *problem);

// Lets go of the lock of a look whose create does not follow.
void LetGoOfCreate(CreateHold *hold);
