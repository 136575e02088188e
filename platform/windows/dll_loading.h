// Loading DLLs only from where they are meant to come from, and finding their functions. The
// search goes through a few calls of Windows named here, so that a test can give it a system
// that refuses what Windows 7 refuses.
#pragma once

#include <windows.h>

#include <string.h>

struct DllLoader {
  HMODULE (*loadSearching)(const char *name, DWORD flags);         // LoadLibraryExA
  HMODULE (*loadPath)(const wchar_t *path);                        // LoadLibraryExW, a full path
  DWORD (*programPath)(wchar_t *buffer, DWORD size);               // GetModuleFileNameW of the .exe
  UINT (*systemFolder)(wchar_t *buffer, UINT size);                // GetSystemDirectoryW
  BOOL (*dropCurrentFolder)();                                     // SetDllDirectoryW(L"")
  HMODULE (*loadPathSearching)(const wchar_t *path, DWORD flags);  // LoadLibraryExW
  DWORD (*attributes)(const wchar_t *path);                        // GetFileAttributesW
};

// Windows' own calls.
const DllLoader &WindowsLoader();

// labjackud.dll from the program's own folder or System32, never from the current folder or
// PATH; nullptr with *error set to the Windows error that ended the search. A folder of that
// name is no DLL, and the search goes on past it.
HMODULE LoadDriverDll(const DllLoader &loader, DWORD *error);

// Into path (32,768 characters), the labjackud.dll that LoadDriverDll finds first: the one in
// the program's folder, else System32's; false when neither is there. For telling what is
// wrong with a file that would not load.
bool DriverDllPath(const DllLoader &loader, wchar_t *path);

// For a driver at path that is there but would not load for a DLL of its own missing (error
// 126): the first DLL it imports that is in neither the program's folder nor System32, into
// name; false when none is found so.
bool MissingDriverImport(const DllLoader &loader, const wchar_t *path, char *name, size_t size);

// The DLL at path, a full path, with its own DLLs looked for in its folder and System32 only
// (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32); where Windows does not
// know those flags, as LoadDriverDll loads by full path. nullptr with *error set on failure.
HMODULE LoadDllAt(const DllLoader &loader, const wchar_t *path, DWORD *error);

// The function that dll exports as name, or, where a 32-bit __stdcall DLL built without a .def
// file has only its decorated name, as _name@N (MSVC's form) or name@N (mingw-w64's), N being
// argumentBytes, the bytes of its 32-bit arguments. nullptr, with GetLastError() of the plain
// name, when it has none of them.
FARPROC FindExport(HMODULE dll, const char *name, int argumentBytes);

// FindExport into a pointer of the function's own type; false when it is missing.
template <typename Fn>
bool ResolveExport(HMODULE dll, const char *name, int argumentBytes, Fn *fn) {
  const FARPROC found = FindExport(dll, name, argumentBytes);
  // FARPROC is Windows' generic function pointer; the export is of type Fn.
  static_assert(sizeof found == sizeof *fn, "function pointers differ in size");
  memcpy(fn, &found, sizeof *fn);
  return found != nullptr;
}
