#include "state_file.h"

#include <algorithm>

namespace {

constexpr char kLockEnding[] = ".lock";

// Why a state file of size bytes would not be read, or "".
std::string SizeProblem(size_t size, const std::string &grown) {
  if (size <= kMaxStateFileBytes)
    return "";
  return "the module's file would be " + std::to_string(size) + " bytes" + grown +
         ", larger than the " + std::to_string(kMaxStateFileBytes / 1024) +
         " KiB that the simulator reads";
}

// The one rule for both writers, so that every file they write opens again: a save never
// writes a file that the reader refuses, and a module is only written anew (by capture) with
// room for what any run can make of it. A run changes only the DAC codes, up to five digits
// each, and the memory, which always takes 128 digits; so its file is largest with both
// codes at 65535.
size_t GrownSize(const ModuleState &state) {
  ModuleState grown = state;
  grown.dacA = grown.dacB = UINT16_MAX;
  return FormatState(grown).size();
}

// The text of a file that a writer may write, or "" with the problem.
std::string WritableText(const ModuleState &state, const std::string &path, FileProblem *problem) {
  std::string text = FormatState(state);
  const std::string wrong = SizeProblem(text.size(), "");
  if (wrong.empty())
    return text;
  *problem = {wrong, path};
  return "";
}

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
  const std::string text = WritableText(state, path, problem);
  return text.empty() ? SaveResult::kNotSaved : ReplaceFileDurably(path, text, problem);
}

SaveResult CreateStateFile(const std::string &path, const ModuleState &state, Writer writer,
                           FileProblem *problem) {
  const std::string text = WritableText(state, path, problem);
  return text.empty() ? SaveResult::kNotSaved : CreateFileDurably(path, text, writer, problem);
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
  const size_t grown = GrownSize(state);
  const std::string wrong = SizeProblem(
      grown, grown == size
                 ? ""
                 : " once a run sets its DAC codes (" + std::to_string(size) + " bytes now)");
  if (wrong.empty())
    return "";
  return wrong + " (" + std::to_string(state.texts.size()) + " driver texts)";
}

std::string LockPathFor(const std::string &path) {
  return path + kLockEnding;
}
