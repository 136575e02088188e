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

// The words for each step of a save, by what the file layer met there.
const char *ExamineWords(FileKind kind) {
  return kind == FileKind::kReadOnly ? "state file is read-only" : "state file cannot be examined";
}

const char *CreateWords(FileKind kind) {
  return kind == FileKind::kNotFile ? "the temporary file would be a device"
                                    : "cannot create the temporary file";
}

const char *FillWords(FileKind kind) {
  switch (kind) {
    case FileKind::kCannotExamine: return "cannot examine the state file and its temporary file";
    case FileKind::kCannotKeepOwner: return "cannot keep the state file's owner and group";
    case FileKind::kCannotKeepMode:
      return "cannot give the temporary file the state file's permissions";
    case FileKind::kCannotFlush: return "cannot flush the temporary file to disk";
    default: return "cannot write the temporary file";
  }
}

const char *RemoveWords(FileKind kind) {
  return kind == FileKind::kFolder ? "is a folder, not a file" : "cannot remove the temporary file";
}

const char *RenameWords(FileKind kind) {
  switch (kind) {
    case FileKind::kExists: return "already exists";
    case FileKind::kCannotReplace: return "cannot replace the state file";
    default: return "cannot rename the temporary file";
  }
}

const char *FlushFolderWords(FileKind kind) {
  return kind == FileKind::kCannotOpen ? "the folder cannot be opened to flush the save to disk"
                                       : "the folder could not be flushed to disk after the save";
}

const char *LookWords(FileKind kind) {
  return kind == FileKind::kCannotCreate ? "cannot be created" : "cannot be examined";
}

// Creates a temporary file for path under a new name; on success, temp names it.
intptr_t CreateTemp(const std::string &path, Writer writer, const Replaced &replaced,
                    std::string *temp, FileProblem *problem) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temp = TempNameFor(path, writer);
    intptr_t file = -1;
    const FileResult created = CreateNewFile(*temp, replaced, &file);
    if (created.ok())
      return file;
    if (created.kind == FileKind::kExists)
      continue;
    *problem = Worded(CreateWords(created.kind), created);
    return -1;
  }
  *problem = {"cannot create the temporary file: every name tried was taken", *temp};
  return -1;
}

// Removes the temporary file of a save that failed. One that stays becomes the file that the
// problem names, so that its path is shown as every path is (escaped, and cut to fit a driver
// text); its name begins with the module's own.
void RemoveTemp(const std::string &temp, FileProblem *problem) {
  const FileResult removed = RemoveFile(temp);
  if (removed.ok())
    return;
  const FileProblem left = Worded(RemoveWords(removed.kind), removed);
  *problem = {problem->reason + "; the temporary file is left, as it cannot be removed (" +
                  left.reason + ")",
              temp};
}

ModuleResult FlushFolder(const std::string &path, FileProblem *problem) {
  const FileResult flushed = FlushFolderOf(path);
  if (flushed.ok())
    return ModuleResult::kOk;
  *problem = Worded(FlushFolderWords(flushed.kind), flushed);
  return ModuleResult::kNotDurable;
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

ModuleResult ReplaceFileDurably(const std::string &path, const std::string &text,
                                FileProblem *problem, Flush flush) {
  Replaced replaced;
  const FileResult examined = ExamineReplaced(path, &replaced);
  if (!examined.ok()) {
    *problem = Worded(ExamineWords(examined.kind), examined);
    return ModuleResult::kNotSaved;
  }
  std::string temp;
  const intptr_t file = CreateTemp(path, Writer::kSave, replaced, &temp, problem);
  FileResult done;
  if (file >= 0) {
    done = FillNewFile(file, temp, text, replaced, flush);
    if (!done.ok())
      *problem = Worded(FillWords(done.kind), done);
  }
  ForgetReplaced(&replaced);
  if (file >= 0 && done.ok()) {
    done = RenameOver(temp, path, flush);
    if (!done.ok())
      *problem = Worded(done.kind == FileKind::kCannotReplace
                            ? "cannot replace the state file"
                            : "cannot rename the temporary file over the state file",
                        done);
  }
  if (file < 0 || !done.ok()) {
    if (file >= 0)
      RemoveTemp(temp, problem);
    return ModuleResult::kNotSaved;
  }
  return flush == Flush::kToDisk ? FlushFolder(path, problem) : ModuleResult::kOk;
}

ModuleResult CreateFileDurably(const std::string &path, const std::string &text, Writer writer,
                               FileProblem *problem) {
  // Looked at first, for a clear refusal before anything is written; the rename that cannot
  // replace is what makes sure.
  const FileResult at = WhatIsAt(path);
  if (at.kind == FileKind::kExists) {
    *problem = {"already exists", path};
    return ModuleResult::kExists;
  }
  if (!at.ok()) {
    *problem = Worded(LookWords(at.kind), at);
    return ModuleResult::kNotSaved;
  }
  std::string temp;
  const intptr_t file = CreateTemp(path, writer, Replaced{}, &temp, problem);
  if (file < 0)
    return ModuleResult::kNotSaved;
  const FileResult filled = FillNewFile(file, temp, text, Replaced{});
  if (!filled.ok()) {
    *problem = Worded(FillWords(filled.kind), filled);
    RemoveTemp(temp, problem);
    return ModuleResult::kNotSaved;
  }
  const FileResult renamed = RenameNew(temp, path);
  switch (renamed.kind) {
    case FileKind::kOk: break;
    case FileKind::kLinked: {
      const FileResult removed = RemoveFile(temp);
      if (!removed.ok()) {
        *problem = Worded(RemoveWords(removed.kind), removed);
        return ModuleResult::kTempLeft;
      }
      break;
    }
    case FileKind::kExists:
      // Another program made path meanwhile: its file stays, and nothing of ours does.
      *problem = Worded(RenameWords(renamed.kind), renamed);
      RemoveTemp(temp, problem);
      return ModuleResult::kExists;
    default:
      *problem = Worded(RenameWords(renamed.kind), renamed);
      RemoveTemp(temp, problem);
      return ModuleResult::kNotSaved;
  }
  return FlushFolder(path, problem);
}

void RemoveLeftoverSaves(const std::string &path) {
  for (const std::string &name : OwnFilesBeginningWith(path + ".")) {
    if (IsTempNameFor(name, path, Writer::kSave))
      RemoveFile(name);
  }
}
