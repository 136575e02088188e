#include "state_file.h"

LoadResult LoadStateFile(const std::string &path, ModuleState *state, FileProblem *problem) {
  std::string text;
  switch (ReadWholeFile(path, kMaxStateFileBytes, &text, problem)) {
    case ReadResult::kRead: break;
    case ReadResult::kMissing: return LoadResult::kMissing;
    case ReadResult::kBad: return LoadResult::kBad;
  }
  std::string wrong;
  if (!ParseState(text, state, &wrong)) {
    *problem = {wrong, path};
    return LoadResult::kBad;
  }
  return LoadResult::kLoaded;
}

SaveResult SaveStateFile(const std::string &path, const ModuleState &state, FileProblem *problem) {
  return ReplaceFileDurably(TempPathFor(path), path, FormatState(state), problem);
}

SaveResult CreateStateFile(const std::string &path, const ModuleState &state,
                           FileProblem *problem) {
  return CreateFileDurably(TempPathFor(path), path, FormatState(state), problem);
}

std::string TempPathFor(const std::string &path) {
  return path + ".tmp";
}

std::string LockPathFor(const std::string &path) {
  return path + ".lock";
}
