// The module's state file: loading it, saving it atomically, and holding the device's lock.
#pragma once

#include <stdint.h>

#include <string>

#include "module_state.h"

enum class LoadResult { kLoaded, kMissing, kBad };

// Reads and parses the file at path. kBad comes with a problem that names the file.
LoadResult LoadStateFile(const std::string &path, ModuleState *state, std::string *problem);

// Writes state to a temporary file beside path, flushes it to disk and renames it over path,
// so that a crash leaves either the old file or the new one.
bool SaveStateFile(const std::string &path, const ModuleState &state, std::string *problem);

// The temporary file that a save writes before its rename.
std::string TempPathFor(const std::string &path);

// Takes the exclusive lock on path + ".lock" without waiting; it lasts until
// ReleaseDeviceLock or the end of the process. Returns 0, SIM_DEVICE_IN_USE, or
// SIM_STATE_UNREADABLE when the lock file cannot be opened.
int32_t TakeDeviceLock(const std::string &path, std::string *problem);
void ReleaseDeviceLock();

// Platform layer: writes text to tempPath, flushes it to disk, then renames it over path.
bool ReplaceFileDurably(const std::string &tempPath, const std::string &path,
                        const std::string &text, std::string *problem);
