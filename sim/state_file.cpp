#include "state_file.h"

#include <algorithm>

namespace {

constexpr char kLockEnding[] = ".lock";

}  // namespace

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
  return ReplaceFileDurably(path, FormatState(state), problem);
}

SaveResult CreateStateFile(const std::string &path, const ModuleState &state,
                           FileProblem *problem) {
  return CreateFileDurably(path, FormatState(state), problem);
}

std::string StateNameProblem(const std::string &path) {
  const size_t room = kMaxNameLength - std::max(sizeof kLockEnding - 1, kLongestTempSuffix);
  if (LengthOfName(path) <= room)
    return "";
  return "the file's name is too long (" + std::to_string(room) +
         " characters at most): its lock and temporary files need longer names beside it";
}

std::string StateProblem(const ModuleState &state) {
  for (const auto &[code, text] : state.texts) {
    const std::string wrong = TextProblem(text);
    if (!wrong.empty())
      return "the text of code " + std::to_string(code) + " " + wrong;
  }
  const size_t size = FormatState(state).size();
  if (size <= kMaxStateFileBytes)
    return "";
  return "the module's file would be " + std::to_string(size) + " bytes, larger than the " +
         std::to_string(kMaxStateFileBytes / 1024) + " KiB that the simulator reads (" +
         std::to_string(state.texts.size()) + " driver texts)";
}

std::string LockPathFor(const std::string &path) {
  return path + kLockEnding;
}
