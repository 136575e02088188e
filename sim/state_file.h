// The module's state file: loading it and saving it atomically.
#pragma once

#include <string>

#include "file_ops.h"
#include "module_state.h"

enum class LoadResult { kLoaded, kMissing, kBad };

// Reads and parses the state file at path, a path that ResolveStatePath gave.
LoadResult LoadStateFile(const std::string &path, ModuleState *state, FileProblem *problem);

// Writes state to a temporary file beside path, flushes it to disk and renames it over path,
// so that a crash leaves either the old file or the new one.
SaveResult SaveStateFile(const std::string &path, const ModuleState &state, FileProblem *problem);

// Writes state to a new file at path the same way, with a rename that never replaces what is
// at path already (kExists).
SaveResult CreateStateFile(const std::string &path, const ModuleState &state, FileProblem *problem);

// The temporary file that a save writes before its rename, and the device's lock file.
std::string TempPathFor(const std::string &path);
std::string LockPathFor(const std::string &path);
