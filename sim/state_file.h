// The module's state file: loading it, saving it atomically, and the rules that a file must
// meet for the simulator to read it.
#pragma once

#include <string>

#include "file_save.h"
#include "module/module_state.h"

enum class LoadResult { kLoaded, kMissing, kBad };

// Reads and parses the state file at path, a path that ResolveStatePath gave.
LoadResult LoadStateFile(const std::string &path, ModuleState *state, FileProblem *problem);

// Writes state to a temporary file beside path, flushes it to disk and renames it over path,
// so that a crash leaves either the old file or the new one. A file that the reader would
// refuse (larger than it reads) is never written: kNotSaved, naming its size.
SaveResult SaveStateFile(const std::string &path, const ModuleState &state, FileProblem *problem);

// Writes state to a new file at path the same way, with a rename that never replaces what is
// at path already (kExists). The temporary file has writer's names.
SaveResult CreateStateFile(const std::string &path, const ModuleState &state, Writer writer,
                           FileProblem *problem);

// Why the simulator could not keep a module at path: a name that leaves no room for the
// names of its lock and temporary files beside it. "" when it can.
std::string StateNameProblem(const std::string &path);

// Why the simulator would refuse a state file holding state, now or after a run: larger than
// it reads once a run has set the DAC codes, or a text that it does not hold. "" when every
// run can keep its changes in the file and the file still opens.
std::string StateProblem(const ModuleState &state);

// The device's lock file.
std::string LockPathFor(const std::string &path);
