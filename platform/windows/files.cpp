// Windows: the W calls with UTF-8 converted at the edge, so that any path works whatever the
// code page; CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT so that no planted link is followed;
// LockFileEx on a lock file that no one can delete while it is held; FlushFileBuffers and
// MoveFileEx for durable saves. Every call that can fail goes through the table below, where a
// test may fail it.
#include <windows.h>

#include "device_name.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system_calls.h"
#include "windows_text.h"

namespace {

enum Call {
  kCreateFileW,
  kDeleteFileW,
  kFindFirstFileW,
  kFlushFileBuffers,
  kGetFileAttributesW,
  kGetFileInformationByHandle,
  kGetFileSizeEx,
  kGetFinalPathNameByHandleW,
  kGetKernelObjectSecurity,
  kGetTokenInformation,
  kLockFileEx,
  kMoveFileExW,
  kOpenProcessToken,
  kReadFile,
  kSetFileInformationByHandle,
  kWriteFile,
  kCalls
};

// In the order of Call, one entry for each.
SystemCall table[] = {
    {"CreateFileW", 0, 0, 0, 0, nullptr},
    {"DeleteFileW", 0, 0, 0, 0, nullptr},
    {"FindFirstFileW", 0, 0, 0, 0, nullptr},
    {"FlushFileBuffers", 0, 0, 0, 0, nullptr},
    {"GetFileAttributesW", 0, 0, 0, 0, nullptr},
    {"GetFileInformationByHandle", 0, 0, 0, 0, nullptr},
    {"GetFileSizeEx", 0, 0, 0, 0, nullptr},
    {"GetFinalPathNameByHandleW", 0, 0, 0, 0, nullptr},
    {"GetKernelObjectSecurity", 0, 0, 0, 0, nullptr},
    {"GetTokenInformation", 0, 0, 0, 0, nullptr},
    {"LockFileEx", 0, 0, 0, 0, nullptr},
    {"MoveFileExW", 0, 0, 0, 0, nullptr},
    {"OpenProcessToken", 0, 0, 0, 0, nullptr},
    {"ReadFile", 0, 0, 0, 0, nullptr},
    {"SetFileInformationByHandle", 0, 0, 0, 0, nullptr},
    {"WriteFile", 0, 0, 0, 0, nullptr},
};
static_assert(sizeof table / sizeof table[0] == kCalls, "one entry for each call");

// Whether the call fails here, as a test asked; GetLastError() then gives its error.
bool Fails(Call call) {
  if (!SystemCallFails(table[call]))
    return false;
  SetLastError(table[call].error);
  return true;
}

// The system call itself, or the stand-in that a test put in its place.
template <typename Function>
Function Real(Call call, Function system) {
  const SystemCallPointer standIn = table[call].standIn;
  return standIn != nullptr ? reinterpret_cast<Function>(standIn) : system;
}

HANDLE CreateFileW_(const wchar_t *path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
  return Fails(kCreateFileW) ? INVALID_HANDLE_VALUE
                             : Real(kCreateFileW, &CreateFileW)(path, access, share, nullptr,
                                                                disposition, flags, nullptr);
}
BOOL DeleteFileW_(const wchar_t *path) {
  return Fails(kDeleteFileW) ? FALSE : Real(kDeleteFileW, &DeleteFileW)(path);
}
HANDLE FindFirstFileW_(const wchar_t *pattern, WIN32_FIND_DATAW *entry) {
  return Fails(kFindFirstFileW) ? INVALID_HANDLE_VALUE
                                : Real(kFindFirstFileW, &FindFirstFileW)(pattern, entry);
}
BOOL FlushFileBuffers_(HANDLE file) {
  return Fails(kFlushFileBuffers) ? FALSE : Real(kFlushFileBuffers, &FlushFileBuffers)(file);
}
DWORD GetFileAttributesW_(const wchar_t *path) {
  return Fails(kGetFileAttributesW) ? INVALID_FILE_ATTRIBUTES
                                    : Real(kGetFileAttributesW, &GetFileAttributesW)(path);
}
BOOL GetFileInformationByHandle_(HANDLE file, BY_HANDLE_FILE_INFORMATION *info) {
  return Fails(kGetFileInformationByHandle)
             ? FALSE
             : Real(kGetFileInformationByHandle, &GetFileInformationByHandle)(file, info);
}
BOOL GetFileSizeEx_(HANDLE file, LARGE_INTEGER *size) {
  return Fails(kGetFileSizeEx) ? FALSE : Real(kGetFileSizeEx, &GetFileSizeEx)(file, size);
}
DWORD GetFinalPathNameByHandleW_(HANDLE file, wchar_t *path, DWORD size) {
  return Fails(kGetFinalPathNameByHandleW)
             ? 0
             : Real(kGetFinalPathNameByHandleW, &GetFinalPathNameByHandleW)(file, path, size,
                                                                            FILE_NAME_NORMALIZED);
}
BOOL GetKernelObjectSecurity_(HANDLE file, void *descriptor, DWORD size, DWORD *needed) {
  return Fails(kGetKernelObjectSecurity)
             ? FALSE
             : Real(kGetKernelObjectSecurity, &GetKernelObjectSecurity)(
                   file, OWNER_SECURITY_INFORMATION, descriptor, size, needed);
}
BOOL GetTokenInformation_(HANDLE token, TOKEN_INFORMATION_CLASS what, void *info, DWORD size,
                          DWORD *needed) {
  return Fails(kGetTokenInformation)
             ? FALSE
             : Real(kGetTokenInformation, &GetTokenInformation)(token, what, info, size, needed);
}
BOOL LockFileEx_(HANDLE file, OVERLAPPED *whole) {
  return Fails(kLockFileEx)
             ? FALSE
             : Real(kLockFileEx, &LockFileEx)(
                   file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, whole);
}
BOOL MoveFileExW_(const wchar_t *from, const wchar_t *to, DWORD flags) {
  return Fails(kMoveFileExW) ? FALSE : Real(kMoveFileExW, &MoveFileExW)(from, to, flags);
}
BOOL OpenProcessToken_(HANDLE *token) {
  return Fails(kOpenProcessToken)
             ? FALSE
             : Real(kOpenProcessToken, &OpenProcessToken)(GetCurrentProcess(), TOKEN_QUERY, token);
}
BOOL ReadFile_(HANDLE file, void *buffer, DWORD size, DWORD *got) {
  return Fails(kReadFile) ? FALSE : Real(kReadFile, &ReadFile)(file, buffer, size, got, nullptr);
}
BOOL SetFileInformationByHandle_(HANDLE file, FILE_DISPOSITION_INFO *dispose) {
  return Fails(kSetFileInformationByHandle)
             ? FALSE
             : Real(kSetFileInformationByHandle, &SetFileInformationByHandle)(
                   file, FileDispositionInfo, dispose, sizeof *dispose);
}
BOOL WriteFile_(HANDLE file, const void *data, DWORD size, DWORD *written) {
  return Fails(kWriteFile) ? FALSE
                           : Real(kWriteFile, &WriteFile)(file, data, size, written, nullptr);
}

HANDLE lockFile = INVALID_HANDLE_VALUE;
std::wstring createdLock;  // the lock file this process made, while it holds it

constexpr int kLockAttempts = 20;       // each one lost only to another open's removal
constexpr DWORD kReplaceWaitMs = 2000;  // how long another program's handle may hold a save
constexpr DWORD kReplaceStepMs = 50;

FileResult Failed(FileKind kind, const char *call, const std::string &path,
                  DWORD error = GetLastError()) {
  return {kind, call, path, error};
}

FileResult Found(FileKind kind, const char *call, const std::string &path) {
  return {kind, call, path, 0};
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

enum class Disk { kFile, kOther, kUnknown };

// Whether an open handle is a file on disk, not a folder, a link, a device or a pipe; kUnknown,
// with GetLastError set, when Windows cannot tell: a failed call is never taken for a fact.
Disk DiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK)
    return Disk::kOther;
  if (!GetFileInformationByHandle_(file, &info))
    return Disk::kUnknown;
  const DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return (info.dwFileAttributes & notFile) == 0 ? Disk::kFile : Disk::kOther;
}

// The path Windows reaches through an open handle, every link on the way followed.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW_(file, &path[0], static_cast<DWORD>(path.size()));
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
  return CreateFileW_(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
}

enum class Named { kItself, kElsewhere, kUnknown, kFailed };

// Whether file, opened by path, is the file at path itself rather than one that a link there
// leads to. Wine shows a Unix link as the file it names, so the attributes cannot tell; where
// the handle ends up can, there as on Windows. kUnknown, with GetLastError set, when Windows
// cannot say where a handle ends up; kFailed, the same, when the folder cannot be opened.
Named IsNamedFile(HANDLE file, const std::wstring &path) {
  const size_t cut = path.find_last_of(L"\\/");
  const bool bare = cut == std::wstring::npos;
  // The folder of C:\x is C:\, the drive's root; C: alone would be drive C's current folder.
  const bool root = !bare && cut == 2 && path[1] == L':';
  const HANDLE folder = OpenToLook(bare ? L"." : path.substr(0, cut == 0 || root ? cut + 1 : cut));
  if (folder == INVALID_HANDLE_VALUE)
    return Named::kFailed;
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
  const bool removed = GetFileInformationByHandle_(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       IsNamedFile(file, path) == Named::kItself &&
                       SetFileInformationByHandle_(file, &dispose);
  CloseHandle(file);
  return removed;
}

// The SID that the process token gives for what: its user (TokenUser), or the owner it
// gives the files it creates (TokenOwner). Empty when the token cannot tell.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (!OpenProcessToken_(&token))
    return {};
  DWORD size = 0;
  GetTokenInformation_(token, what, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  const bool got = size > 0 && GetTokenInformation_(token, what, info.data(), size, &size);
  CloseHandle(token);
  if (!got)
    return {};
  const PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER *>(info.data())->Owner;
  const BYTE *bytes = static_cast<const BYTE *>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The owners that count as this process's user: the user it runs as, and the owner that it
// gives its own new files (which a policy may make the Administrators group for an
// administrator).
struct Owners {
  std::vector<BYTE> user = TokenSid(TokenUser);
  std::vector<BYTE> owner = TokenSid(TokenOwner);
};

// Whether the file at path itself is owned, as its security descriptor says, by one of
// owners. false when the owner cannot be read: such a file is left alone.
bool OwnedBy(const Owners &owners, const std::wstring &path) {
  const HANDLE file = OpenToLook(path, READ_CONTROL, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD size = 0;
  GetKernelObjectSecurity_(file, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size);
  PSID found = nullptr;
  BOOL defaulted = FALSE;
  const bool read = size > 0 && GetKernelObjectSecurity_(file, descriptor.data(), size, &size) &&
                    GetSecurityDescriptorOwner(descriptor.data(), &found, &defaulted) &&
                    found != nullptr && IsValidSid(found);
  CloseHandle(file);
  if (!read)
    return false;
  for (const std::vector<BYTE> *mine : {&owners.user, &owners.owner}) {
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
  HANDLE file = INVALID_HANDLE_VALUE;
  // A lock file that another open made and then removed (it refused its path, or a capture
  // let go of it) between our create and our open is gone, not unusable: the next try makes it.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    file = CreateFileW_(lockPath.c_str(), access, share, CREATE_NEW, flags);
    *created = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
      file = CreateFileW_(lockPath.c_str(), access, share, OPEN_EXISTING, flags);
    *error = GetLastError();
    if (file != INVALID_HANDLE_VALUE || *error != ERROR_FILE_NOT_FOUND)
      break;
  }
  return file;
}

}  // namespace

SystemCall *SystemCalls(size_t *count) {
  *count = kCalls;
  return table;
}

std::string SystemErrorText(uint32_t error) {
  return WindowsErrorText(error);
}

FileResult AnchorPath(const std::string &path, PathAnchor *anchor) {
  *anchor = {};
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = path.size() >= 2 && path[1] == ':';
  const bool rooted = !path.empty() && slash(path[0]);
  if ((rooted && path.size() >= 2 && slash(path[1])) ||
      (drive && path.size() >= 3 && slash(path[2])))
    return {};  // \\server\share\x, \\?\x, C:\x
  // D:x is taken from drive D's current folder, \x from the current drive's root, x from the
  // current folder; Windows names each in full.
  const std::wstring from = drive ? Wide(path.substr(0, 2)) : rooted ? L"\\" : L".";
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(from.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0)
      return Failed(FileKind::kCannotExamine, "GetFullPathNameW", ".");
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  const bool endsInSlash = !full.empty() && (full.back() == L'\\' || full.back() == L'/');
  if (rooted && endsInSlash)
    full.pop_back();  // the path brings its own
  else if (!rooted && !endsInSlash)
    full += L'\\';
  anchor->given = drive ? path.substr(0, 2) : "";
  anchor->absolute = Utf8(full.data(), full.size());
  return {};
}

FileResult ResolveLinks(const std::string &path, std::string *target) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide))
    return Found(FileKind::kNotFile, "GetFullPathNameW", path);
  const DWORD attributes = GetFileAttributesW_(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (Missing(error)) {
      *target = path;
      return Found(FileKind::kMissing, "GetFileAttributesW", path);
    }
    return Failed(FileKind::kCannotExamine, "GetFileAttributesW", path, error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Found(FileKind::kFolder, "GetFileAttributesW", path);
  // Followed to the end: a link stands for the file it leads to.
  const HANDLE file = OpenToLook(wide);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!Missing(error))
      return Failed(FileKind::kCannotExamine, "CreateFileW", path, error);
    // Still there, it is a link that leads nowhere. Gone, it was a file that another program
    // removed in between (a capture's look makes one for a moment): nothing is at path.
    if (GetFileAttributesW_(wide.c_str()) == INVALID_FILE_ATTRIBUTES && Missing(GetLastError())) {
      *target = path;
      return Found(FileKind::kMissing, "CreateFileW", path);
    }
    return Found(FileKind::kDanglingLink, "CreateFileW", path);
  }
  const Disk disk = DiskFile(file);
  const DWORD diskError = GetLastError();
  const Named named = disk == Disk::kFile ? IsNamedFile(file, wide) : Named::kElsewhere;
  const bool itself = named == Named::kItself;
  const std::wstring final = named == Named::kElsewhere ? FinalPath(file) : L"";
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (disk == Disk::kUnknown)
    return Failed(FileKind::kCannotExamine, "GetFileInformationByHandle", path, diskError);
  if (disk == Disk::kOther)
    return Found(FileKind::kNotFile, "GetFileInformationByHandle", path);
  if (named == Named::kFailed)
    return Failed(FileKind::kCannotExamine, "CreateFileW", path, error);
  if (!itself && final.empty()) {
    // Windows cannot say where a path ends up (under Wine, past 260 characters): the links it
    // may hold cannot be checked, so it is not used.
    return Failed(named == Named::kUnknown ? FileKind::kUnknownTarget : FileKind::kCannotFollowLink,
                  "GetFinalPathNameByHandleW", path, error);
  }
  *target = itself ? path : Readable(final);
  return {};
}

FileResult ReadWholeFile(const std::string &path, size_t maxBytes, std::string *text, Links links) {
  // Shared for everything, so that reading the module (ljtdac-sim show) never makes a save
  // of a running program fail. A program that shares nothing (a virus scanner) holds it up
  // for as long as it would hold up a save.
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide))
    return Found(FileKind::kNotFile, "GetFullPathNameW", path);
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (;;) {
    file = CreateFileW_(wide.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        links == Links::kFollow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    error = GetLastError();
    if (file != INVALID_HANDLE_VALUE || error != ERROR_SHARING_VIOLATION ||
        GetTickCount64() >= deadline)
      break;
    SleepMilliseconds(kReplaceStepMs);
  }
  if (file == INVALID_HANDLE_VALUE)
    return Failed(Missing(error) ? FileKind::kMissing : FileKind::kCannotOpen, "CreateFileW", path,
                  error);
  LARGE_INTEGER size = {};
  const Disk disk = DiskFile(file);
  if (disk != Disk::kFile || !GetFileSizeEx_(file, &size)) {
    const FileResult result =
        disk == Disk::kOther
            ? Found(FileKind::kNotFile, "GetFileInformationByHandle", path)
            : Failed(FileKind::kCannotExamine,
                     disk == Disk::kUnknown ? "GetFileInformationByHandle" : "GetFileSizeEx", path);
    CloseHandle(file);
    return result;
  }
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    CloseHandle(file);
    return Found(FileKind::kTooLarge, "GetFileSizeEx", path);
  }
  // One byte more than the size tells a file that grew while it was read.
  std::string buffer(static_cast<size_t>(size.QuadPart) + 1, '\0');
  size_t got = 0;
  while (got < buffer.size()) {
    DWORD n = 0;
    if (!ReadFile_(file, &buffer[got], static_cast<DWORD>(buffer.size() - got), &n)) {
      const FileResult result = Failed(FileKind::kCannotRead, "ReadFile", path);
      CloseHandle(file);
      return result;
    }
    if (n == 0)
      break;
    got += n;
  }
  CloseHandle(file);
  if (got > static_cast<size_t>(size.QuadPart))
    return Found(FileKind::kChanged, "ReadFile", path);
  buffer.resize(got);
  *text = std::move(buffer);
  return {};
}

FileResult WhatIsAt(const std::string &path) {
  // A device name (NUL, COM1) is there wherever it is used.
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide) || GetFileAttributesW_(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Found(FileKind::kExists, "GetFileAttributesW", path);
  DWORD error = GetLastError();
  if (!Missing(error))
    return Failed(FileKind::kCannotExamine, "GetFileAttributesW", path, error);
  // Wine shows nothing of a Unix link that leads nowhere, and its move would replace one; a
  // file created anew there fails all the same. The one made here is gone when closed.
  const HANDLE probe = CreateFileW_(wide.c_str(), DELETE, 0, CREATE_NEW,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return {};
  }
  error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return Found(FileKind::kExists, "CreateFileW", path);
  return Failed(FileKind::kCannotCreate, "CreateFileW", path, error);
}

FileResult CheckFolderWritable(const std::string &) {
  return {};
}

FileResult TakeLock(const std::string &lockPath) {
  const std::wstring wide = Wide(lockPath);
  if (IsDeviceName(wide))
    return Found(FileKind::kNotFile, "GetFullPathNameW", lockPath);
  bool created = false;
  DWORD error = 0;
  const HANDLE file = OpenLockFile(wide, &created, &error);
  if (file == INVALID_HANDLE_VALUE) {
    // Only a program in the middle of removing a lock file it made opens it for deletion.
    if (error == ERROR_SHARING_VIOLATION)
      return Failed(FileKind::kInUse, "CreateFileW", lockPath, error);
    // The lock file sits beside the state file, so a missing path is the state file's folder.
    if (error == ERROR_PATH_NOT_FOUND)
      return Found(FileKind::kNoFolder, "CreateFileW", FolderOf(lockPath));
    return Failed(FileKind::kCannotOpen, "CreateFileW", lockPath, error);
  }
  const Disk disk = DiskFile(file);
  error = GetLastError();
  const Named named = disk == Disk::kFile    ? IsNamedFile(file, wide)
                      : disk == Disk::kOther ? Named::kElsewhere
                                             : Named::kFailed;
  if (named != Named::kItself) {
    if (disk == Disk::kFile)
      error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle_(file, &info);
    const bool link =
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || disk == Disk::kFile;
    const FileResult result =
        named == Named::kUnknown
            ? Failed(FileKind::kUnknownTarget, "GetFinalPathNameByHandleW", lockPath, error)
        : named == Named::kFailed
            ? Failed(FileKind::kCannotExamine, "GetFileInformationByHandle", lockPath, error)
            : Found(link ? FileKind::kLink : FileKind::kNotFile, "GetFileInformationByHandle",
                    lockPath);
    CloseHandle(file);
    // Just made by CREATE_NEW, so the name is that file's; DeleteFile removes a link itself,
    // never what it leads to, and never a folder.
    if (created)
      DeleteFileW_(wide.c_str());
    return result;
  }
  OVERLAPPED whole = {};
  if (!LockFileEx_(file, &whole)) {
    error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return Failed(FileKind::kInUse, "LockFileEx", lockPath, error);
    return Failed(FileKind::kCannotLock, "LockFileEx", lockPath, error);
  }
  // No other program can remove or replace the file while this handle is open, so it stays
  // the file the path names.
  lockFile = file;
  createdLock = created ? wide : L"";
  return {};
}

void ReleaseLock(bool forget) {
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

FileResult ExamineReplaced(const std::string &path, Replaced *replaced) {
  const DWORD attributes = GetFileAttributesW_(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file means there is none yet.
    const DWORD error = GetLastError();
    if (!Missing(error))
      return Failed(FileKind::kCannotExamine, "GetFileAttributesW", path, error);
    *replaced = Replaced{path};
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return Found(FileKind::kReadOnly, "GetFileAttributesW", path);
  // The new file is made with the marks of the old one that a user sets, hidden above all.
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  *replaced = Replaced{path, true, -1, kept};
  return {};
}

void ForgetReplaced(Replaced *) {}

FileResult CreateNewFile(const std::string &path, const Replaced &replaced, intptr_t *file) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide))
    return Found(FileKind::kNotFile, "GetFullPathNameW", path);
  // CREATE_NEW never opens what is already there, a planted link included.
  const DWORD attributes =
      replaced.exists && replaced.bits != 0 ? replaced.bits : FILE_ATTRIBUTE_NORMAL;
  const HANDLE created = CreateFileW_(wide.c_str(), GENERIC_WRITE, 0, CREATE_NEW,
                                      attributes | FILE_FLAG_OPEN_REPARSE_POINT);
  if (created != INVALID_HANDLE_VALUE) {
    *file = reinterpret_cast<intptr_t>(created);
    return {};
  }
  const DWORD error = GetLastError();
  // Whatever is at the name, even what Windows will not open (a read-only file, one being
  // removed), is another's.
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
      GetFileAttributesW_(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Found(FileKind::kExists, "CreateFileW", path);
  return Failed(FileKind::kCannotCreate, "CreateFileW", path, error);
}

FileResult FillNewFile(intptr_t file, const std::string &path, const std::string &text,
                       const Replaced &, Flush flush) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  DWORD written = 0;
  FileResult result;
  if (!WriteFile_(handle, text.data(), static_cast<DWORD>(text.size()), &written))
    result = Failed(FileKind::kCannotWrite, "WriteFile", path);
  else if (written != text.size())
    result = Failed(FileKind::kCannotWrite, "WriteFile", path, ERROR_HANDLE_DISK_FULL);
  else if (flush == Flush::kToDisk && !FlushFileBuffers_(handle))
    result = Failed(FileKind::kCannotFlush, "FlushFileBuffers", path);
  CloseHandle(handle);
  return result;
}

// DeleteFile removes a link itself, never what it leads to, and never a folder; unlike
// RemoveNamedFile it needs no final path, which Wine cannot give past 260 characters.
FileResult RemoveFile(const std::string &path) {
  if (DeleteFileW_(Wide(path).c_str()))
    return {};
  return Failed(FileKind::kCannotRemove, "DeleteFileW", path);
}

FileResult RenameOver(const std::string &from, const std::string &to, Flush flush) {
  // A virus scanner or the search indexer may hold the state file open for a moment; its
  // handle makes the replace fail until it lets go. What fails is then the replace of to.
  const std::wstring wideFrom = Wide(from);
  const std::wstring wideTo = Wide(to);
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  for (;;) {
    if (MoveFileExW_(
            wideFrom.c_str(), wideTo.c_str(),
            MOVEFILE_REPLACE_EXISTING | (flush == Flush::kToDisk ? MOVEFILE_WRITE_THROUGH : 0)))
      return {};
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held || GetTickCount64() >= deadline)
      return Failed(FileKind::kCannotReplace, "MoveFileExW", to, error);
    SleepMilliseconds(kReplaceStepMs);
  }
}

FileResult RenameNew(const std::string &from, const std::string &to) {
  if (MoveFileExW_(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return Found(FileKind::kExists, "MoveFileExW", to);
  return Failed(FileKind::kCannotRename, "MoveFileExW", from, error);
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
FileResult CreateLogFile(const std::string &path, intptr_t *file) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide))
    return Found(FileKind::kNotFile, "GetFullPathNameW", path);
  // CREATE_NEW never opens what is already there; others may read the lines meanwhile.
  const HANDLE created = CreateFileW_(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Found(FileKind::kExists, "CreateFileW", path);
    return Failed(FileKind::kCannotCreate, "CreateFileW", path, error);
  }
  // A device by a name that IsDeviceName does not know (\\?\GLOBALROOT\Device\Null).
  if (GetFileType(created) != FILE_TYPE_DISK) {
    CloseHandle(created);
    return Found(FileKind::kNotFile, "GetFileType", path);
  }
  *file = reinterpret_cast<intptr_t>(created);
  return {};
}

FileResult AppendToLogFile(intptr_t file, const std::string &path, const std::string &text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  DWORD written = 0;
  if (!WriteFile_(handle, text.data(), static_cast<DWORD>(text.size()), &written))
    return Failed(FileKind::kCannotWrite, "WriteFile", path);
  if (written == text.size())
    return {};
  // A short write leaves no error behind; writing the rest says why (ERROR_DISK_FULL).
  DWORD more = 0;
  if (!WriteFile_(handle, text.data() + written, static_cast<DWORD>(text.size() - written), &more))
    return Failed(FileKind::kCannotWrite, "WriteFile", path);
  return Failed(FileKind::kCannotWrite, "WriteFile", path, ERROR_HANDLE_DISK_FULL);
}

FileResult CutLogFile(intptr_t file, const std::string &path, uint64_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle))
    return {};
  const DWORD error = GetLastError();
  // Wine fails SetEndOfFile at the file's own size on a full disk: there was nothing to cut.
  LARGE_INTEGER now;
  if (GetFileSizeEx(handle, &now) && now.QuadPart == end.QuadPart)
    return {};
  return Failed(FileKind::kCannotWrite, "SetEndOfFile", path, error);
}

void CloseLogFile(intptr_t file) {
  CloseHandle(reinterpret_cast<HANDLE>(file));
}

FileResult FlushFolderOf(const std::string &) {
  return {};
}

std::vector<std::string> OwnFilesBeginningWith(const std::string &prefix) {
  std::vector<std::string> found;
  const size_t cut = prefix.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? "" : prefix.substr(0, cut + 1);
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW_(Wide(prefix + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return found;
  const Owners owners;
  do {
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
    const std::string path = folder + Utf8(entry.cFileName, wcslen(entry.cFileName));
    if ((entry.dwFileAttributes & notPlain) == 0 && OwnedBy(owners, Wide(path)))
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
