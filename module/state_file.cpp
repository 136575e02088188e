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
size_t GrownSize(const Module &module) {
  Module grown = module;
  grown.dacA = grown.dacB = UINT16_MAX;
  return FormatState(grown).size();
}

// The text of a file that a writer may write, or "" with the problem.
std::string WritableText(const Module &module, const std::string &path, FileProblem *problem) {
  std::string text = FormatState(module);
  const std::string wrong = SizeProblem(text.size(), "");
  if (wrong.empty())
    return text;
  *problem = {wrong, path};
  return "";
}

// Windows cannot say where a path ends up (under Wine, past 260 characters): the links it
// may hold cannot be checked, so it is not used.
constexpr char kNoFinalPath[] =
    "Windows cannot tell which file this path reaches (GetFinalPathNameByHandle failed), so "
    "its links cannot be checked";

const char *ResolveWords(FileKind kind) {
  switch (kind) {
    case FileKind::kDanglingLink: return "state file is a link to a missing file";
    case FileKind::kFolder: return "is a folder, not a file";
    case FileKind::kNotFile: return "is not a regular file";
    case FileKind::kCannotReadLink: return "state file's link cannot be read";
    case FileKind::kCannotFollowLink: return "state file's link cannot be followed";
    case FileKind::kUnknownTarget: return kNoFinalPath;
    case FileKind::kTooManyLinks: return "state file is a chain of too many links";
    default: return "state file cannot be examined";
  }
}

FileProblem ReadProblem(const FileResult &result, size_t maxBytes) {
  switch (result.kind) {
    case FileKind::kFolder: return Worded("is a folder, not a file", result);
    case FileKind::kNotFile: return Worded("is not a regular file", result);
    case FileKind::kCannotExamine: return Worded("cannot be examined", result);
    case FileKind::kTooLarge:
      return {"file is larger than " + std::to_string(maxBytes / 1024) + " KiB", result.path};
    case FileKind::kCannotRead: return Worded("cannot be read", result);
    case FileKind::kChanged: return Worded("file changed while it was read", result);
    default: return Worded("cannot be opened", result);
  }
}

const char *FolderWords(FileKind kind) {
  switch (kind) {
    case FileKind::kReadOnlyDisk: return "read-only file system";
    case FileKind::kReadOnly: return "folder not writable";
    case FileKind::kNoFolder: return "the folder does not exist";
    default: return "the folder cannot be examined";
  }
}

const char *LockWords(FileKind kind) {
  switch (kind) {
    case FileKind::kNoFolder: return "the folder does not exist";
    case FileKind::kLink: return "lock file is a link, which is not followed";
    case FileKind::kFolder: return "lock file is a folder, not a file";
    case FileKind::kNotFile: return "lock file is not a regular file";
    case FileKind::kUnknownTarget: return kNoFinalPath;
    case FileKind::kCannotExamine: return "lock file cannot be examined";
    case FileKind::kCannotCreate: return "lock file cannot be created";
    case FileKind::kCannotLock: return "lock file cannot be locked";
    case FileKind::kKeepsChanging: return "lock file keeps being replaced";
    default: return "lock file cannot be opened";
  }
}

}  // namespace

ModuleResult ReadWhole(const std::string &path, size_t maxBytes, std::string *text,
                       FileProblem *problem, Links links) {
  const FileResult read = ReadWholeFile(path, maxBytes, text, links);
  if (read.ok() || read.kind == FileKind::kMissing)
    return read.ok() ? ModuleResult::kOk : ModuleResult::kMissing;
  *problem = ReadProblem(read, maxBytes);
  return ModuleResult::kUnreadable;
}

ModuleResult ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem) {
  const FileResult resolved = ResolveLinks(path, target);
  if (resolved.ok() || resolved.kind == FileKind::kMissing)
    return resolved.ok() ? ModuleResult::kOk : ModuleResult::kMissing;
  *problem = Worded(ResolveWords(resolved.kind), resolved);
  return ModuleResult::kUnreadable;
}

ModuleResult LoadStateFile(const std::string &path, Module *module, FileProblem *problem) {
  std::string text;
  const ModuleResult read = ReadWhole(path, kMaxStateFileBytes, &text, problem);
  if (read != ModuleResult::kOk)
    return read;
  std::string wrong;
  if (!ParseState(text, module, &wrong)) {
    *problem = {wrong, path};
    return ModuleResult::kUnreadable;
  }
  return ModuleResult::kOk;
}

ModuleResult SaveStateFile(const std::string &path, const Module &module, FileProblem *problem,
                           Flush flush) {
  const std::string text = WritableText(module, path, problem);
  return text.empty() ? ModuleResult::kNotSaved : ReplaceFileDurably(path, text, problem, flush);
}

ModuleResult CreateStateFile(const std::string &path, const Module &module, Writer writer,
                             FileProblem *problem) {
  const std::string text = WritableText(module, path, problem);
  return text.empty() ? ModuleResult::kNotSaved : CreateFileDurably(path, text, writer, problem);
}

std::string StateNameProblem(const std::string &path) {
  const size_t room = kMaxNameLength - std::max(sizeof kLockEnding - 1, kLongestTempSuffix);
  if (LengthOfName(path) <= room)
    return "";
  return "the file's name is too long (" + std::to_string(room) +
         " characters at most): its lock and temporary files need longer names beside it";
}

std::string StateProblem(const Module &module) {
  for (const auto &[code, text] : module.texts) {
    const std::string wrong = TextProblem(text);
    if (!wrong.empty())
      return "the text of code " + std::to_string(code) + " " + wrong;
  }
  const size_t size = FormatState(module).size();
  const size_t grown = GrownSize(module);
  const std::string wrong = SizeProblem(
      grown, grown == size
                 ? ""
                 : " once a run sets its DAC codes (" + std::to_string(size) + " bytes now)");
  if (wrong.empty())
    return "";
  return wrong + " (" + std::to_string(module.texts.size()) + " driver texts)";
}

std::string LockPathFor(const std::string &path) {
  return path + kLockEnding;
}

ModuleResult TakeDeviceLock(const std::string &lockPath, FileProblem *problem) {
  // Every save writes a new file into the folder, so a module whose folder cannot be written
  // could never keep a change: it is refused here, before anything is created.
  const FileResult folder = CheckFolderWritable(lockPath);
  if (!folder.ok()) {
    *problem = Worded(FolderWords(folder.kind), folder);
    return ModuleResult::kUnreadable;
  }
  const FileResult locked = TakeLock(lockPath);
  if (locked.ok())
    return ModuleResult::kOk;
  if (locked.kind == FileKind::kInUse)
    return ModuleResult::kInUse;
  *problem = Worded(LockWords(locked.kind), locked);
  return ModuleResult::kUnreadable;
}

void ReleaseDeviceLock(bool forget) {
  ReleaseLock(forget);
}

ModuleResult OpenModule(const std::string &path, std::string *target, Module *module,
                        FileProblem *problem) {
  if (ResolveStatePath(path, target, problem) == ModuleResult::kUnreadable)
    return ModuleResult::kUnreadable;
  const std::string wrongName = StateNameProblem(*target);
  if (!wrongName.empty()) {
    *problem = {wrongName, *target};
    return ModuleResult::kUnreadable;
  }
  const ModuleResult locked = TakeDeviceLock(LockPathFor(*target), problem);
  if (locked != ModuleResult::kOk)
    return locked;
  ModuleResult result = LoadStateFile(*target, module, problem);
  if (result == ModuleResult::kMissing) {
    // A missing file is made a factory module, with the rename that never replaces: a file
    // that appeared meanwhile (a capture's, a user's copy, which takes no lock) stays as it
    // was, and the open fails naming the cause.
    *module = FactoryModule();
    result = CreateStateFile(*target, *module, Writer::kSave, problem);
    if (result == ModuleResult::kExists && problem->path == *target)
      problem->reason = "another program created the file meanwhile, and it is left as it was";
    if (result != ModuleResult::kOk)
      result = ModuleResult::kNotSaved;
  }
  if (result != ModuleResult::kOk) {
    ReleaseDeviceLock(true);
    return result;
  }
  // Only a save that died before its rename leaves these behind, and we hold the lock now.
  RemoveLeftoverSaves(*target);
  return ModuleResult::kOk;
}

ModuleResult LookBeforeCreate(const std::string &path, CreateHold *hold, FileProblem *problem) {
  // Looked at under the module's lock, kept until the create: on Windows the look may make a
  // file at path for a moment, which must never meet the create of a run or of another
  // capture, and no run may create the module between the look and the create.
  *hold = CreateHold{};
  hold->lockResult = TakeDeviceLock(LockPathFor(path), &hold->lockProblem);
  if (hold->lockResult == ModuleResult::kInUse)
    return ModuleResult::kInUse;
  hold->locked = hold->lockResult == ModuleResult::kOk;
  const FileResult at = WhatIsAt(path);
  if (at.ok())
    return ModuleResult::kOk;
  LetGoOfCreate(hold);
  if (at.kind == FileKind::kExists) {
    *problem = {"already exists", path};
    return ModuleResult::kExists;
  }
  *problem =
      Worded(at.kind == FileKind::kCannotCreate ? "cannot be created" : "cannot be examined", at);
  return ModuleResult::kUnreadable;
}

ModuleResult CreateModule(const std::string &path, const Module &module, Writer writer,
                          CreateHold *hold, FileProblem *problem) {
  if (!hold->locked) {
    *problem = hold->lockProblem;
    return hold->lockResult == ModuleResult::kInUse ? ModuleResult::kInUse
                                                    : ModuleResult::kNotSaved;
  }
  const ModuleResult created = CreateStateFile(path, module, writer, problem);
  LetGoOfCreate(hold);
  return created;
}

void LetGoOfCreate(CreateHold *hold) {
  if (hold->locked)
    ReleaseDeviceLock(true);
  hold->locked = false;
}
