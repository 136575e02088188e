#include "file_save.h"

#include "common/hex.h"

namespace {

// A name already taken is another's, and never touched: the next attempt takes another.
constexpr int kNameAttempts = 64;
constexpr size_t kRandomDigits = 8;

const char *EndingOf(Writer writer) {
  return writer == Writer::kSave ? ".ljtdac-save" : ".ljtdac-capture";
}

// Each name of a run differs from the one before (splitmix64, from the system's random bits),
// so that a retry after a taken name tries a new one.
uint32_t RandomPart() {
  static uint64_t state = RandomBitsForNames();
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

// Creates a temporary file for path under a new name; on success, temp names it.
intptr_t CreateTemp(const std::string &path, Writer writer, const Replaced &replaced,
                    std::string *temp, FileProblem *problem) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temp = TempNameFor(path, writer);
    intptr_t file = -1;
    switch (CreateNewFile(*temp, replaced, &file, problem)) {
      case CreateResult::kCreated: return file;
      case CreateResult::kTaken: continue;
      case CreateResult::kFailed: return -1;
    }
  }
  *problem = {"cannot create the temporary file: every name tried was taken", *temp};
  return -1;
}

// Removes the temporary file of a save that failed. One that stays becomes the file that the
// problem names, so that its path is shown as every path is (escaped, and cut to fit a driver
// text); its name begins with the module's own.
void RemoveTemp(const std::string &temp, FileProblem *problem) {
  FileProblem left;
  if (!RemoveFile(temp, &left))
    *problem = {problem->reason + "; the temporary file is left, as it cannot be removed (" +
                    left.reason + ")",
                temp};
}

}  // namespace

std::string TempNameFor(const std::string &path, Writer writer) {
  uint32_t random = RandomPart();
  std::string name = path + ".";
  for (size_t i = 0; i < kRandomDigits; ++i, random >>= 4) name += kHexDigits[random & 0xf];
  return name + EndingOf(writer);
}

bool IsTempNameFor(const std::string &name, const std::string &path, Writer writer) {
  const std::string ending = EndingOf(writer);
  if (name.size() != path.size() + 1 + kRandomDigits + ending.size() ||
      name.compare(0, path.size() + 1, path + ".") != 0 ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  for (size_t i = path.size() + 1; i < path.size() + 1 + kRandomDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

SaveResult ReplaceFileDurably(const std::string &path, const std::string &text,
                              FileProblem *problem) {
  Replaced replaced;
  if (!ExamineReplaced(path, &replaced, problem))
    return SaveResult::kNotSaved;
  std::string temp;
  const intptr_t file = CreateTemp(path, Writer::kSave, replaced, &temp, problem);
  bool done = file >= 0 && FillNewFile(file, temp, text, replaced, problem);
  ForgetReplaced(&replaced);
  if (done)
    done = RenameOver(temp, path, problem);
  if (!done) {
    if (file >= 0)
      RemoveTemp(temp, problem);
    return SaveResult::kNotSaved;
  }
  return FlushFolderOf(path, problem) ? SaveResult::kSaved : SaveResult::kNotDurable;
}

SaveResult CreateFileDurably(const std::string &path, const std::string &text, Writer writer,
                             FileProblem *problem) {
  // Looked at first, for a clear refusal before anything is written; the rename that cannot
  // replace is what makes sure.
  switch (WhatIsAt(path, problem)) {
    case PathKind::kFile: *problem = {"already exists", path}; return SaveResult::kExists;
    case PathKind::kBad: return SaveResult::kNotSaved;
    case PathKind::kMissing: break;
  }
  std::string temp;
  const intptr_t file = CreateTemp(path, writer, Replaced{}, &temp, problem);
  if (file < 0)
    return SaveResult::kNotSaved;
  if (!FillNewFile(file, temp, text, Replaced{}, problem)) {
    RemoveTemp(temp, problem);
    return SaveResult::kNotSaved;
  }
  switch (RenameNew(temp, path, problem)) {
    case RenameResult::kRenamed: break;
    case RenameResult::kLinked:
      if (!RemoveFile(temp, problem))
        return SaveResult::kTempLeft;
      break;
    case RenameResult::kExists:
      // Another program made path meanwhile: its file stays, and nothing of ours does.
      RemoveTemp(temp, problem);
      return SaveResult::kExists;
    case RenameResult::kFailed: RemoveTemp(temp, problem); return SaveResult::kNotSaved;
  }
  return FlushFolderOf(path, problem) ? SaveResult::kSaved : SaveResult::kNotDurable;
}

void RemoveLeftoverSaves(const std::string &path) {
  for (const std::string &name : OwnFilesBeginningWith(path + ".")) {
    FileProblem ignored;
    if (IsTempNameFor(name, path, Writer::kSave))
      RemoveFile(name, &ignored);
  }
}
