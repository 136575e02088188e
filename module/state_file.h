// The module's state file and its one protocol: the open (its links followed, its lock taken,
// the file read, or created when missing), the saves, and the create of a new module, which
// holds the lock over its look and its create, for the simulator and for capture alike.
// Every outcome is a ModuleResult with a FileProblem in the module's words; the callers map
// them to their own codes and lines.
//
// Threads: the device's lock is one for the process, kept unguarded, and so is the sequence of
// the temporary files' names; every function that takes the lock or writes a file is called by
// one thread at a time (the simulator holds the process's lock, capture has one thread).
#pragma once

#include <string>

#include "file_save.h"
#include "module.h"

// Reads the whole file at path.
// @param path      the file
// @param maxBytes  the largest file accepted
// @param text      set to the file's bytes on kOk
// @param problem   set on kUnreadable: what failed, and the path
// @param links     a link at path is followed only with Links::kFollow
// @return kOk; kMissing when nothing is at path; kUnreadable, a file larger than maxBytes among
//         them
// @threads  safe from any thread: touches only its arguments and the file.
ModuleResult ReadWhole(const std::string &path, size_t maxBytes, std::string *text,
                       FileProblem *problem, Links links = Links::kRefuse);

// Follows links at the end of path to the file they name, which is where the module lives: its
// saves, temporary files and lock go beside it.
// @param path     the state path as given
// @param target   set to the file at the end of the links (on kOk and kMissing)
// @param problem  set on kUnreadable
// @return kOk with a file there; kMissing when nothing is at path (its file is then created
//         there); kUnreadable: the path names a folder, a device or a pipe, a link that leads
//         nowhere, or cannot be examined
// @threads  safe from any thread: changes nothing on disk.
ModuleResult ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem);

// Reads and parses a state file.
// @param path     a path that ResolveStatePath gave
// @param module   set to the module read on kOk
// @param problem  set on kUnreadable: what is wrong, with the line number where there is one
// @return kOk; kMissing; kUnreadable
// @threads  safe from any thread: changes nothing on disk.
ModuleResult LoadStateFile(const std::string &path, Module *module, FileProblem *problem);

// Writes module to a temporary file beside path, flushes it to disk and renames it over path,
// so that a crash leaves either the old file or the new one.
// @param path     the state file, its links followed
// @param module   what the file is to hold
// @param problem  set on any result but kOk
// @param flush    Flush::kNone flushes nothing: the old file or the new one after a crash of the
//                 program, not of the machine (kOk or kNotSaved)
// @return kOk; kNotSaved, the old file as it was (a file that the reader would refuse, larger
//         than it reads, is never written: kNotSaved, naming its size); kNotDurable, the new
//         file in place but its folder not flushed
// @threads  one save or create at a time in the process (the temporary names' sequence).
ModuleResult SaveStateFile(const std::string &path, const Module &module, FileProblem *problem,
                           Flush flush = Flush::kToDisk);

// Writes module to a new file at path as SaveStateFile does, with a rename that never replaces
// what is at path already. It takes no lock: see CreateModule.
// @param path     where the file is to be
// @param module   what the file is to hold
// @param writer   whose names the temporary file has
// @param problem  set on any result but kOk
// @return kOk; kExists, whatever is at path (a file, a folder, a device, a link even to
//         nothing) left as it was; kNotSaved; kNotDurable; kTempLeft, the new file in place
//         but so is its temporary file
// @threads  one save or create at a time in the process (the temporary names' sequence).
ModuleResult CreateStateFile(const std::string &path, const Module &module, Writer writer,
                             FileProblem *problem);

// Why the simulator could not keep a module at path.
// @param path  the state file, its links followed
// @return a name that leaves no room for the names of its lock and temporary files beside it,
//         said in words; "" when it can
// @threads  safe from any thread: reads only path.
std::string StateNameProblem(const std::string &path);

// Why the simulator would refuse a state file holding module, now or after a run.
// @param module  the module to be written
// @return larger than the simulator reads once a run has set the DAC codes, or a text that it
//         does not hold, said in words; "" when every run can keep its changes in the file and
//         the file still opens
// @threads  safe from any thread: reads only module.
std::string StateProblem(const Module &module);

// The device's lock file.
// @param path  the state file, its links followed
// @return the path of its lock file, beside it
// @threads  safe from any thread: reads only path.
std::string LockPathFor(const std::string &path);

// Takes the module's lock without waiting. It lasts until ReleaseDeviceLock or the end of the
// process.
// @param lockPath  what LockPathFor gave
// @param problem   set on kUnreadable
// @return kOk; kInUse when another program holds it; kUnreadable when the module's folder
//         cannot be written (every save writes a new file there) or the lock file cannot be used
// @threads  the process holds one device lock, unguarded: one thread at a time, and only when
//           none is held.
ModuleResult TakeDeviceLock(const std::string &lockPath, FileProblem *problem);

// Lets go of the lock, if one is held.
// @param forget  a lock file that this process created is removed too
// @threads  one thread at a time, as TakeDeviceLock.
void ReleaseDeviceLock(bool forget);

// Opens the module at path for a run: its links followed, its name checked, its lock taken and
// kept, its file read, or created as a factory module when it is missing, and what killed
// saves left removed. Nothing is created or removed beside a path that is then refused, so that
// a mistyped path costs the user nothing.
// @param path     the state path as given
// @param target   set to the state file, its links followed
// @param module   set to the module read or created on kOk
// @param problem  set on any result but kOk
// @return kOk, with the lock held; kUnreadable; kInUse; kNotSaved when the create failed. On
//         any result but kOk no lock is held.
// @threads  one thread at a time, as TakeDeviceLock.
ModuleResult OpenModule(const std::string &path, std::string *target, Module *module,
                        FileProblem *problem);

// The module's lock as a create holds it from its look to its create.
struct CreateHold {
  bool locked = false;  // the lock is held, and CreateModule or LetGoOfCreate lets it go
  ModuleResult lockResult = ModuleResult::kOk;  // why it could not be taken, for the create
  FileProblem lockProblem;
};

// Looks, under the module's lock, at whether a module may be created at path; *hold then keeps
// the lock for CreateModule.
// @param path     where the module is to be created
// @param hold     set to the lock held; a lock that cannot be taken for a reason other than
//                 another program's hold is kept in it for the create to name
// @param problem  set on kExists and kUnreadable
// @return kOk when nothing is there; kExists; kInUse; kUnreadable when it cannot be looked
//         at. On any result but kOk the lock is let go.
// @threads  one thread at a time, as TakeDeviceLock.
ModuleResult LookBeforeCreate(const std::string &path, CreateHold *hold, FileProblem *problem);

// Creates the module at path under the lock that LookBeforeCreate took, and lets it go, as the
// open of a missing module does: a run that comes later finds the module whole. A lock file
// made for it goes with it.
// @param path     as given to LookBeforeCreate
// @param module   what the file is to hold
// @param writer   whose names the temporary file has
// @param hold     what LookBeforeCreate set; not held afterwards
// @param problem  set on any result but kOk
// @return kOk; kExists when a program that takes no lock made path first; kInUse or kNotSaved
//         when the look could not take the lock; CreateStateFile's other results
// @threads  one thread at a time, as TakeDeviceLock.
ModuleResult CreateModule(const std::string &path, const Module &module, Writer writer,
                          CreateHold *hold, FileProblem *problem);

// Lets go of the lock of a look whose create does not follow.
// @param hold  what LookBeforeCreate set; not held afterwards
// @threads  one thread at a time, as TakeDeviceLock.
void LetGoOfCreate(CreateHold *hold);
