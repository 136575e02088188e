// Windows: the W calls with UTF-8 converted at the edge, so that any path works whatever the
// code page; CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT so that no planted link is followed;
// LockFileEx on a lock file that no one can delete while it is held; FlushFileBuffers and
// MoveFileEx for durable saves.
#include <windows.h>

#include "platform/windows/device_name.h"
#include "platform/windows/windows_text.h"
#include "sim/file_ops.h"

namespace {

HANDLE lockFile = INVALID_HANDLE_VALUE;
std::wstring createdLock;  // the lock file this process made, while it holds it

constexpr DWORD kReplaceWaitMs = 2000;  // how long another program's handle may hold a save
constexpr DWORD kReplaceStepMs = 50;

// Windows cannot say where a path ends up (under Wine, past 260 characters): the links it
// may hold cannot be checked, so it is not used.
constexpr char kNoFinalPath[] =
    "Windows cannot tell which file this path reaches (GetFinalPathNameByHandle failed), so "
    "its links cannot be checked";

FileProblem Failed(const char *what, const std::string &path, DWORD error = GetLastError()) {
  return {std::string(what) + ": " + WindowsErrorText(error), path};
}

// The folder a file of the module sits in, as a message names it; C:\x's is the root C:\.
std::string FolderOf(const std::string &path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos)
    return ".";
  const bool root = cut == 0 || (cut == 2 && path[1] == ':');
  return path.substr(0, root ? cut + 1 : cut);
}

bool Missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The path Windows reaches through an open handle, every link on the way followed.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, &path[0], static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED);
    if (n == 0)
      return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

// Opens what path names for its attributes only, which no sharing mode refuses.
HANDLE OpenToLook(const std::wstring &path, DWORD access = 0, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

enum class Named { kItself, kElsewhere, kUnknown };

// Whether file, opened by path, is the file at path itself rather than one that a link there
// leads to. Wine shows a Unix link as the file it names, so the attributes cannot tell; where
// the handle ends up can, there as on Windows. kUnknown, with GetLastError set, when Windows
// cannot say where a handle ends up.
Named IsNamedFile(HANDLE file, const std::wstring &path) {
  const size_t cut = path.find_last_of(L"\\/");
  const bool bare = cut == std::wstring::npos;
  // The folder of C:\x is C:\, the drive's root; C: alone would be drive C's current folder.
  const bool root = !bare && cut == 2 && path[1] == L':';
  const HANDLE folder = OpenToLook(bare ? L"." : path.substr(0, cut == 0 || root ? cut + 1 : cut));
  if (folder == INVALID_HANDLE_VALUE)
    return Named::kElsewhere;
  std::wstring expected = FinalPath(folder);
  DWORD error = GetLastError();
  CloseHandle(folder);
  const std::wstring reached = expected.empty() ? L"" : FinalPath(file);
  if (reached.empty()) {
    SetLastError(expected.empty() ? error : GetLastError());
    return Named::kUnknown;
  }
  if (expected.back() != L'\\')  // a root's final path already ends in one
    expected += L"\\";
  expected += path.substr(bare ? 0 : cut + 1);
  return CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL
             ? Named::kItself
             : Named::kElsewhere;
}

// A final path as a person writes it: without the \\?\ that GetFinalPathNameByHandle puts
// before it.
std::string Readable(const std::wstring &path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return Utf8(L"\\\\", 2) + Utf8(path.data() + 8, path.size() - 8);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() < MAX_PATH + 4)
    return Utf8(path.data() + 4, path.size() - 4);
  return Utf8(path.data(), path.size());
}

// Removes the file at path itself, never the one a link there leads to, and never a folder.
bool RemoveNamedFile(const std::wstring &path) {
  const HANDLE file = OpenToLook(path, DELETE, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  FILE_DISPOSITION_INFO dispose = {TRUE};
  const bool removed =
      GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      IsNamedFile(file, path) == Named::kItself &&
      SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(file);
  return removed;
}

// The SID that the process token gives for what: its user (TokenUser), or the owner it
// gives the files it creates (TokenOwner). Empty when the token cannot tell.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  const bool got = size > 0 && GetTokenInformation(token, what, info.data(), size, &size);
  CloseHandle(token);
  if (!got)
    return {};
  const PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER *>(info.data())->Owner;
  const BYTE *bytes = static_cast<const BYTE *>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Whether the file at path itself is owned, as its security descriptor says, by the user
// this process runs as, or by the owner that the process gives its own new files (which a
// policy may make the Administrators group for an administrator). false when the owner
// cannot be read: such a file is left alone.
bool OwnedByThisUser(const std::wstring &path) {
  static const std::vector<BYTE> user = TokenSid(TokenUser);
  static const std::vector<BYTE> owner = TokenSid(TokenOwner);
  const HANDLE file = OpenToLook(path, READ_CONTROL, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD size = 0;
  GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size);
  PSID found = nullptr;
  BOOL defaulted = FALSE;
  const bool read =
      size > 0 &&
      GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor.data(), size, &size) &&
      GetSecurityDescriptorOwner(descriptor.data(), &found, &defaulted) && found != nullptr &&
      IsValidSid(found);
  CloseHandle(file);
  if (!read)
    return false;
  for (const std::vector<BYTE> *mine : {&user, &owner}) {
    if (!mine->empty() && EqualSid(found, const_cast<BYTE *>(mine->data())))
      return true;
  }
  return false;
}

// Opens the lock file, creating it when it is missing; sets created when it did. The lock
// file is shared for reading and writing but not for deletion, so that it cannot be removed
// while a program holds the module. Reading is all a lock needs, so that even a lock file
// that turns out to be a link never has its target opened for writing.
HANDLE OpenLockFile(const std::wstring &lockPath, bool *created, DWORD *error) {
  const DWORD access = GENERIC_READ;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileW(lockPath.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
  *created = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
    file = CreateFileW(lockPath.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  *error = GetLastError();
  return file;
}

}  // namespace

PathKind ResolveStatePath(const std::string &path, std::string *target, FileProblem *problem) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide)) {
    *problem = {"is not a regular file", path};
    return PathKind::kBad;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (Missing(error)) {
      *target = path;
      return PathKind::kMissing;
    }
    *problem = Failed("state file cannot be examined", path, error);
    return PathKind::kBad;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *problem = {"is a folder, not a file", path};
    return PathKind::kBad;
  }
  // Followed to the end: a link stands for the file it leads to.
  const HANDLE file = OpenToLook(wide);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *problem = Missing(error) ? FileProblem{"state file is a link to a missing file", path}
                              : Failed("state file cannot be examined", path, error);
    return PathKind::kBad;
  }
  const bool disk = IsDiskFile(file);
  const Named named = IsNamedFile(file, wide);
  const bool itself = named == Named::kItself;
  const std::wstring final = named == Named::kElsewhere ? FinalPath(file) : L"";
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!disk) {
    *problem = {"is not a regular file", path};
    return PathKind::kBad;
  }
  if (!itself && final.empty()) {
    *problem =
        Failed(named == Named::kUnknown ? kNoFinalPath : "state file's link cannot be followed",
               path, error);
    return PathKind::kBad;
  }
  *target = itself ? path : Readable(final);
  return PathKind::kFile;
}

ReadResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text,
                         FileProblem *problem, Links links) {
  // Shared for everything, so that reading the module (ljtdac-sim show) never makes a save
  // of a running program fail. A program that shares nothing (a virus scanner) holds it up
  // for as long as it would hold up a save.
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide)) {
    *problem = {"is not a regular file", path};
    return ReadResult::kBad;
  }
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (;;) {
    file = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, links == Links::kFollow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = GetLastError();
    if (file != INVALID_HANDLE_VALUE || error != ERROR_SHARING_VIOLATION ||
        GetTickCount64() >= deadline)
      break;
    Sleep(kReplaceStepMs);
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (Missing(error))
      return ReadResult::kMissing;
    *problem = Failed("cannot be opened", path, error);
    return ReadResult::kBad;
  }
  LARGE_INTEGER size = {};
  if (!IsDiskFile(file) || !GetFileSizeEx(file, &size)) {
    *problem = {"is not a regular file", path};
    CloseHandle(file);
    return ReadResult::kBad;
  }
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    *problem = {"file is larger than " + std::to_string(maxBytes / 1024) + " KiB", path};
    CloseHandle(file);
    return ReadResult::kBad;
  }
  // One byte more than the size tells a file that grew while it was read.
  std::string buffer(static_cast<size_t>(size.QuadPart) + 1, '\0');
  size_t got = 0;
  while (got < buffer.size()) {
    DWORD n = 0;
    if (!ReadFile(file, &buffer[got], static_cast<DWORD>(buffer.size() - got), &n, nullptr)) {
      *problem = Failed("cannot be read", path);
      CloseHandle(file);
      return ReadResult::kBad;
    }
    if (n == 0)
      break;
    got += n;
  }
  CloseHandle(file);
  if (got > static_cast<size_t>(size.QuadPart)) {
    *problem = {"file changed while it was read", path};
    return ReadResult::kBad;
  }
  buffer.resize(got);
  *text = std::move(buffer);
  return ReadResult::kRead;
}

int32_t TakeDeviceLock(const std::string &lockPath, FileProblem *problem) {
  const std::wstring wide = Wide(lockPath);
  if (IsDeviceName(wide)) {
    *problem = {"lock file is not a regular file", lockPath};
    return SIM_STATE_UNREADABLE;
  }
  bool created = false;
  DWORD error = 0;
  const HANDLE file = OpenLockFile(wide, &created, &error);
  if (file == INVALID_HANDLE_VALUE) {
    // Only a program in the middle of removing a lock file it made opens it for deletion.
    if (error == ERROR_SHARING_VIOLATION)
      return SIM_DEVICE_IN_USE;
    // The lock file sits beside the state file, so a missing path is the state file's folder.
    *problem = error == ERROR_PATH_NOT_FOUND
                   ? FileProblem{"the folder does not exist", FolderOf(lockPath)}
                   : Failed("lock file cannot be opened", lockPath, error);
    return SIM_STATE_UNREADABLE;
  }
  const bool disk = IsDiskFile(file);
  const Named named = disk ? IsNamedFile(file, wide) : Named::kElsewhere;
  if (named != Named::kItself) {
    error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || disk;
    *problem = named == Named::kUnknown ? Failed(kNoFinalPath, lockPath, error)
               : link ? FileProblem{"lock file is a link, which is not followed", lockPath}
                      : FileProblem{"lock file is not a regular file", lockPath};
    CloseHandle(file);
    // Just made by CREATE_NEW, so the name is that file's; DeleteFile removes a link itself,
    // never what it leads to, and never a folder.
    if (created)
      DeleteFileW(wide.c_str());
    return SIM_STATE_UNREADABLE;
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return SIM_DEVICE_IN_USE;
    *problem = Failed("lock file cannot be locked", lockPath, error);
    return SIM_STATE_UNREADABLE;
  }
  // No other program can remove or replace the file while this handle is open, so it stays
  // the file the path names.
  lockFile = file;
  createdLock = created ? wide : L"";
  return SIM_OK;
}

void ReleaseDeviceLock(bool forget) {
  if (lockFile == INVALID_HANDLE_VALUE)
    return;
  CloseHandle(lockFile);
  lockFile = INVALID_HANDLE_VALUE;
  // Fails, leaving the file, when another program has opened it meanwhile.
  if (forget && !createdLock.empty())
    RemoveNamedFile(createdLock);
  createdLock.clear();
}

size_t LengthOfName(const std::string &path) {
  const size_t cut = path.find_last_of("\\/");
  return Wide(cut == std::string::npos ? path : path.substr(cut + 1)).size();
}

PathKind WhatIsAt(const std::string &path, FileProblem *problem) {
  // A device name (NUL, COM1) is there wherever it is used.
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide) || GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return PathKind::kFile;
  DWORD error = GetLastError();
  if (!Missing(error)) {
    *problem = Failed("cannot be examined", path, error);
    return PathKind::kBad;
  }
  // Wine shows nothing of a Unix link that leads nowhere, and its move would replace one; a
  // file created anew there fails all the same. The one made here is gone when closed.
  const HANDLE probe =
      CreateFileW(wide.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return PathKind::kMissing;
  }
  error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return PathKind::kFile;
  *problem = Failed("cannot be created", path, error);
  return PathKind::kBad;
}

bool ExamineReplaced(const std::string &path, Replaced *replaced, FileProblem *problem) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file means there is none yet.
    const DWORD error = GetLastError();
    if (!Missing(error)) {
      *problem = Failed("state file cannot be examined", path, error);
      return false;
    }
    *replaced = Replaced{path};
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *problem = {"state file is read-only", path};
    return false;
  }
  // The new file is made with the marks of the old one that a user sets, hidden above all.
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  *replaced = Replaced{path, true, -1, kept};
  return true;
}

void ForgetReplaced(Replaced *) {}

CreateResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file,
                           FileProblem *problem) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide)) {
    *problem = {"the temporary file would be a device", path};
    return CreateResult::kFailed;
  }
  // CREATE_NEW never opens what is already there, a planted link included.
  const DWORD attributes =
      replaced.exists && replaced.bits != 0 ? replaced.bits : FILE_ATTRIBUTE_NORMAL;
  const HANDLE created = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created != INVALID_HANDLE_VALUE) {
    *file = reinterpret_cast<intptr_t>(created);
    return CreateResult::kCreated;
  }
  const DWORD error = GetLastError();
  // Whatever is at the name, even what Windows will not open (a read-only file, one being
  // removed), is another's.
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
      GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return CreateResult::kTaken;
  *problem = Failed("cannot create the temporary file", path, error);
  return CreateResult::kFailed;
}

bool FillNewFile(intptr_t file, const std::string &path, const std::string &text, const Replaced &,
                 FileProblem *problem) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  DWORD written = 0;
  const bool wrote =
      WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  const bool flushed = wrote && FlushFileBuffers(handle);
  if (!flushed)
    *problem = Failed(
        wrote ? "cannot flush the temporary file to disk" : "cannot write the temporary file",
        path);
  CloseHandle(handle);
  return flushed;
}

// DeleteFile removes a link itself, never what it leads to, and never a folder; unlike
// RemoveNamedFile it needs no final path, which Wine cannot give past 260 characters.
bool RemoveFile(const std::string &path, FileProblem *problem) {
  if (DeleteFileW(Wide(path).c_str()))
    return true;
  *problem = Failed("cannot remove the temporary file", path);
  return false;
}

bool RenameOver(const std::string &from, const std::string &to, FileProblem *problem) {
  // A virus scanner or the search indexer may hold the state file open for a moment; its
  // handle makes the replace fail until it lets go.
  const std::wstring wideFrom = Wide(from);
  const std::wstring wideTo = Wide(to);
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  for (;;) {
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held || GetTickCount64() >= deadline) {
      *problem = Failed("cannot replace the state file", to, error);
      return false;
    }
    Sleep(kReplaceStepMs);
  }
}

RenameResult RenameNew(const std::string &from, const std::string &to, FileProblem *problem) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return RenameResult::kRenamed;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    *problem = {"already exists", to};
    return RenameResult::kExists;
  }
  *problem = Failed("cannot rename the temporary file", from, error);
  return RenameResult::kFailed;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
bool FlushFolderOf(const std::string &, FileProblem *) {
  return true;
}

std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix) {
  std::vector<std::string> found;
  const size_t cut = prefix.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? "" : prefix.substr(0, cut + 1);
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(Wide(prefix + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return found;
  do {
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
    const std::string path = folder + Utf8(entry.cFileName, wcslen(entry.cFileName));
    if ((entry.dwFileAttributes & notPlain) == 0 && OwnedByThisUser(Wide(path)))
      found.push_back(path);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

uint64_t RandomBitsForNames() {
  // The process and a counter of the moment: enough to tell runs apart, since the exclusive
  // create, not the name, keeps a file ours.
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  return (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
         static_cast<uint64_t>(counter.QuadPart);
}
