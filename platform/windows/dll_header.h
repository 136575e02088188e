// What a file that Windows will not load as a DLL (ERROR_BAD_EXE_FORMAT) is, read from its own
// header, so that a message names the fault rather than guessing at the width.
#pragma once

#include <stddef.h>

// One phrase for the file at path ("the file is empty, not a DLL", "the DLL is built for the
// other width (32-bit), and this program is 64-bit", ...) into out, size bytes; false, with out
// empty, when the file cannot be read or its header shows nothing wrong for this program.
bool DescribeUnloadableDll(const wchar_t *path, char *out, size_t size);

// The first DLL that the DLL at path imports which is neither loaded already, nor an API set,
// nor in any of the count folders (full paths, without a closing backslash): into name, size
// bytes, for telling which of its own DLLs a driver that will not load (error 126) misses.
// false when its imports cannot be read or none is missing.
bool FindMissingImport(const wchar_t *path, const wchar_t *const *folders, size_t count, char *name,
                       size_t size);
