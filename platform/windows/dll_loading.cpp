// The driver's search: LOAD_LIBRARY_SEARCH_DEFAULT_DIRS where Windows knows the flag, the same
// folders by full path where it does not (Windows 7 without update KB2533623).
#include "dll_loading.h"

#include "dll_header.h"

#include <stdio.h>
#include <wchar.h>

namespace {

const wchar_t kDriver[] = L"labjackud.dll";
const size_t kDriverChars = sizeof kDriver / sizeof kDriver[0];  // its null included
const DWORD kLongestPath = 32768;  // Windows' longest path, in characters

// The running program's folder into path, without its closing backslash: its length, or 0
// when it is not known. std::wstring would bring 85 KB of the C++ runtime into the program.
size_t ProgramFolder(const DllLoader &loader, wchar_t *path) {
  const DWORD length = loader.programPath(path, kLongestPath);
  if (length == 0 || length >= kLongestPath)  // failed, or cut
    return 0;
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != L'\\') --slash;
  return slash > 0 ? slash - 1 : 0;
}

size_t SystemFolder(const DllLoader &loader, wchar_t *path) {
  const UINT length = loader.systemFolder(path, kLongestPath);
  return length < kLongestPath ? length : 0;  // too long, the size it needs
}

// path, holding a folder of length characters, becomes that folder's labjackud.dll.
bool InFolder(wchar_t *path, size_t length) {
  if (length == 0 || length + 1 + kDriverChars > kLongestPath)
    return false;
  path[length] = L'\\';
  wmemcpy(path + length + 1, kDriver, kDriverChars);
  return true;
}

bool NotThere(DWORD error) {
  return error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const DllLoader &loader, const wchar_t *path) {
  const DWORD attributes = loader.attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

const DllLoader &WindowsLoader() {
  static const DllLoader loader = {
      [](const char *name, DWORD flags) { return LoadLibraryExA(name, nullptr, flags); },
      // Only where Windows refuses the search flags (Windows 7 without KB2533623): the DLL's own
      // DLLs are then looked for in its folder first, then the system folders, and, which that
      // system gives no way to leave out, on PATH; the current folder is dropped beforehand.
      [](const wchar_t *path) {
        return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      },
      [](wchar_t *buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); },
      [](wchar_t *buffer, UINT size) { return GetSystemDirectoryW(buffer, size); },
      []() { return SetDllDirectoryW(L""); },
      [](const wchar_t *path, DWORD flags) { return LoadLibraryExW(path, nullptr, flags); },
      [](const wchar_t *path) { return GetFileAttributesW(path); },
  };
  return loader;
}

HMODULE LoadDriverDll(const DllLoader &loader, DWORD *error) {
  HMODULE dll = loader.loadSearching("labjackud.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  *error = dll != nullptr ? 0 : GetLastError();
  static wchar_t path[kLongestPath];
  if (dll == nullptr && *error != ERROR_INVALID_PARAMETER &&
      InFolder(path, ProgramFolder(loader, path)) && IsFolder(loader, path)) {
    // The search stopped at a folder of the driver's name beside the program: System32's
    // driver is the next, loaded by its full path with its own DLLs looked for as before.
    if (!InFolder(path, SystemFolder(loader, path)))
      return nullptr;
    dll = loader.loadPathSearching(path, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    *error = dll != nullptr ? 0 : GetLastError();
    return dll;
  }
  if (dll != nullptr || *error != ERROR_INVALID_PARAMETER)
    return dll;
  // The flag is unknown here. Nothing is loaded by bare name, which would search the current
  // folder and PATH; the driver's own DLLs are not looked for in the current folder either.
  loader.dropCurrentFolder();
  *error = ERROR_MOD_NOT_FOUND;
  for (int step = 0; step < 2; ++step) {  // the program's folder, then System32
    if (!InFolder(path, step == 0 ? ProgramFolder(loader, path) : SystemFolder(loader, path)) ||
        IsFolder(loader, path))
      continue;
    dll = loader.loadPath(path);
    if (dll != nullptr) {
      *error = 0;
      return dll;
    }
    *error = GetLastError();
    // A file that is there but will not load (the other width, say) is the answer, as the
    // flag's search would give it.
    if (!NotThere(*error))
      break;
  }
  return nullptr;
}

bool DriverDllPath(const DllLoader &loader, wchar_t *path) {
  for (int step = 0; step < 2; ++step) {
    if (InFolder(path, step == 0 ? ProgramFolder(loader, path) : SystemFolder(loader, path)) &&
        loader.attributes(path) != INVALID_FILE_ATTRIBUTES && !IsFolder(loader, path))
      return true;
  }
  return false;
}

bool MissingDriverImport(const DllLoader &loader, const wchar_t *path, char *name, size_t size) {
  static wchar_t program[kLongestPath], system[kLongestPath];
  const size_t programLength = ProgramFolder(loader, program);
  const size_t systemLength = SystemFolder(loader, system);
  program[programLength] = L'\0';
  system[systemLength] = L'\0';
  const wchar_t *folders[2];
  size_t count = 0;
  if (programLength > 0)
    folders[count++] = program;
  if (systemLength > 0)
    folders[count++] = system;
  return FindMissingImport(path, folders, count, name, size);
}

HMODULE LoadDllAt(const DllLoader &loader, const wchar_t *path, DWORD *error) {
  HMODULE dll = loader.loadPathSearching(
      path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  *error = dll != nullptr ? 0 : GetLastError();
  if (dll != nullptr || *error != ERROR_INVALID_PARAMETER)
    return dll;
  // The flags are unknown here (Windows 7 without update KB2533623): its own DLLs are looked
  // for beside it first, and not in the current folder.
  loader.dropCurrentFolder();
  dll = loader.loadPath(path);
  *error = dll != nullptr ? 0 : GetLastError();
  return dll;
}

FARPROC FindExport(HMODULE dll, const char *name, int argumentBytes) {
  const FARPROC plain = GetProcAddress(dll, name);
  if (plain != nullptr)
    return plain;
  const DWORD plainError = GetLastError();
  // A 64-bit DLL has no decorated names, but looking costs nothing, and one path serves both
  // widths.
  char decorated[64];
  snprintf(decorated, sizeof decorated, "_%s@%d", name, argumentBytes);
  FARPROC found = GetProcAddress(dll, decorated);
  if (found == nullptr)
    found = GetProcAddress(dll, decorated + 1);
  if (found == nullptr)
    SetLastError(plainError);  // the plain name's failure is the one to report
  return found;
}
