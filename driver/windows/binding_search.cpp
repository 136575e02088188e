// The driver's search: LOAD_LIBRARY_SEARCH_DEFAULT_DIRS where Windows knows the flag, the same
// folders by full path where it does not (Windows 7 without update KB2533623).
#include "binding_search.h"

#include <string>

namespace {

const wchar_t kDriver[] = L"labjackud.dll";

// The folder of the running program, without its closing backslash; empty if not known.
std::wstring ProgramFolder(const DllLoader &loader) {
  // A path may be longer than MAX_PATH; a full buffer means it was cut.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = loader.programPath(&path[0], size);
    if (length == 0)
      return std::wstring();
    if (length < size) {
      path.resize(length);
      const size_t slash = path.find_last_of(L'\\');
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
  }
  return std::wstring();
}

std::wstring SystemFolder(const DllLoader &loader) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = loader.systemFolder(&folder[0], MAX_PATH);
  if (length >= MAX_PATH) {  // the size it needs, closing null included
    folder.assign(length, L'\0');
    length = loader.systemFolder(&folder[0], length);
    if (length >= folder.size())
      return std::wstring();
  }
  folder.resize(length);
  return folder;
}

bool NotThere(DWORD error) {
  return error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

const DllLoader &WindowsLoader() {
  static const DllLoader loader = {
      [](const char *name, DWORD flags) { return LoadLibraryExA(name, nullptr, flags); },
      // The driver's own DLLs are then looked for in its folder first.
      [](const wchar_t *path) {
        return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      },
      [](wchar_t *buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); },
      [](wchar_t *buffer, UINT size) { return GetSystemDirectoryW(buffer, size); },
      []() { return SetDllDirectoryW(L""); },
  };
  return loader;
}

HMODULE LoadDriverDll(const DllLoader &loader, DWORD *error) {
  HMODULE dll = loader.loadSearching("labjackud.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  *error = dll != nullptr ? 0 : GetLastError();
  if (dll != nullptr || *error != ERROR_INVALID_PARAMETER)
    return dll;
  // The flag is unknown here. Nothing is loaded by bare name, which would search the current
  // folder and PATH; the driver's own DLLs are not looked for in the current folder either.
  loader.dropCurrentFolder();
  *error = ERROR_MOD_NOT_FOUND;
  for (const std::wstring &folder : {ProgramFolder(loader), SystemFolder(loader)}) {
    if (folder.empty())
      continue;
    const std::wstring path = folder + L'\\' + kDriver;
    dll = loader.loadPath(path.c_str());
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
