// Where the binding looks for labjackud.dll. The search goes through a few calls of Windows
// named here, so that a test can give it a system that refuses what Windows 7 refuses.
#pragma once

#include <windows.h>

struct DllLoader {
  HMODULE (*loadSearching)(const char *name, DWORD flags);         // LoadLibraryExA
  HMODULE (*loadPath)(const wchar_t *path);                        // LoadLibraryExW, a full path
  DWORD (*programPath)(wchar_t *buffer, DWORD size);               // GetModuleFileNameW of the .exe
  UINT (*systemFolder)(wchar_t *buffer, UINT size);                // GetSystemDirectoryW
  BOOL (*dropCurrentFolder)();                                     // SetDllDirectoryW(L"")
  HMODULE (*loadPathSearching)(const wchar_t *path, DWORD flags);  // LoadLibraryExW
};

// Windows' own calls.
const DllLoader &WindowsLoader();

// labjackud.dll from the program's own folder or System32, never from the current folder or
// PATH; nullptr with *error set to the Windows error that ended the search.
HMODULE LoadDriverDll(const DllLoader &loader, DWORD *error);

// The DLL at path, a full path, with its own DLLs looked for in its folder and System32 only
// (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32); where Windows does not
// know those flags, as LoadDriverDll loads by full path. nullptr with *error set on failure.
HMODULE LoadDllAt(const DllLoader &loader, const wchar_t *path, DWORD *error);
