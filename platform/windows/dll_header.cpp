// The PE format: a DOS header ("MZ", the offset of the PE header at 0x3C), "PE\0\0", the file
// header (its machine, section count, optional header size, flags), the optional header (its
// magic tells PE32 from PE32+), and the section table, whose raw data must lie in the file.
#include "dll_header.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

constexpr int kProgramBits = static_cast<int>(sizeof(void *) * 8);

uint16_t U16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t U32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads size bytes at offset; false when the file ends first.
bool ReadAt(HANDLE file, uint64_t offset, void *buffer, DWORD size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

const char *MachineName(uint16_t machine) {
  switch (machine) {
    case 0x014c: return "32-bit x86";
    case 0x8664: return "64-bit x64";
    case 0xaa64: return "ARM64";
    case 0x01c4: return "ARM";
    default: return nullptr;
  }
}

// The phrase for an open file of size bytes, or nullptr when nothing is wrong with it.
const char *Describe(HANDLE file, uint64_t size, char *out, size_t outSize) {
  if (size == 0)
    return "the file is empty, not a DLL";
  unsigned char dos[64];
  if (size < 2 || !ReadAt(file, 0, dos, 2) || dos[0] != 'M' || dos[1] != 'Z')
    return "the file is not a DLL";
  if (!ReadAt(file, 0, dos, sizeof dos))
    return "the file is cut short, within its headers";
  const uint32_t pe = U32(dos + 0x3c);
  unsigned char head[24 + 2];  // the signature, the file header, the optional header's magic
  if (!ReadAt(file, pe, head, sizeof head))
    return size < pe + sizeof head ? "the file is cut short, within its headers"
                                   : "the file is not a DLL";
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0)
    return "the file is not a DLL";
  const uint16_t machine = U16(head + 4);
  const uint16_t sections = U16(head + 6);
  const uint16_t optionalSize = U16(head + 20);
  const uint16_t flags = U16(head + 22);
  const uint16_t magic = U16(head + 24);
  if ((flags & IMAGE_FILE_DLL) == 0)
    return "the file is a program, not a DLL";
  const int bits = magic == 0x20b ? 64 : magic == 0x10b ? 32 : 0;
  const char *name = MachineName(machine);
  if (name == nullptr || bits == 0) {
    snprintf(out, outSize, "the DLL is built for another machine (machine 0x%04x)", machine);
    return out;
  }
  // Only an x86 DLL of the other width is told as that: an ARM64 one is for another machine,
  // whatever its width.
  const uint16_t own = kProgramBits == 64 ? 0x8664 : 0x014c;
  const uint16_t otherWidth = kProgramBits == 64 ? 0x014c : 0x8664;
  if (machine == otherWidth || (machine == own && bits != kProgramBits)) {
    snprintf(out, outSize,
             "the DLL is built for the other width (%d-bit), and this program is %d-bit", bits,
             kProgramBits);
    return out;
  }
  if (machine != own) {
    snprintf(out, outSize, "the DLL is built for %s Windows", name);
    return out;
  }
  // Every section's raw data must be in the file: a copy cut short keeps its headers whole.
  const uint64_t table = static_cast<uint64_t>(pe) + 24 + optionalSize;
  for (uint16_t i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!ReadAt(file, table + 40u * i, section, sizeof section))
      return "the file is cut short, within its headers";
    const uint64_t end = static_cast<uint64_t>(U32(section + 20)) + U32(section + 16);
    if (end > size)
      return "the file is cut short";
  }
  return nullptr;
}

// The file offset of rva, through the section table at table; 0 when no section holds it.
uint64_t FileOffset(HANDLE file, uint64_t table, uint16_t sections, uint32_t rva) {
  for (uint16_t i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!ReadAt(file, table + 40u * i, section, sizeof section))
      return 0;
    const uint32_t start = U32(section + 12);
    const uint32_t size =
        U32(section + 16) > U32(section + 8) ? U32(section + 16) : U32(section + 8);
    if (rva >= start && rva - start < size)
      return static_cast<uint64_t>(U32(section + 20)) + (rva - start);
  }
  return 0;
}

bool Present(const char *name, const wchar_t *const *folders, size_t count) {
  if (_strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0 ||
      GetModuleHandleA(name) != nullptr)
    return true;
  for (size_t i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH * 2];
    if (_snwprintf(path, sizeof path / sizeof path[0], L"%ls\\%hs", folders[i], name) < 0)
      continue;
    path[sizeof path / sizeof path[0] - 1] = L'\0';
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return true;
  }
  return false;
}

bool MissingImport(HANDLE file, const wchar_t *const *folders, size_t count, char *name,
                   size_t size) {
  unsigned char dos[64];
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
    return false;
  const uint32_t pe = U32(dos + 0x3c);
  unsigned char head[24 + 2];
  if (!ReadAt(file, pe, head, sizeof head))
    return false;
  const uint16_t sections = U16(head + 6);
  const uint16_t optionalSize = U16(head + 20);
  const uint16_t magic = U16(head + 24);
  // The import table's entry among the data directories, which start after the optional
  // header's fixed part.
  const uint64_t directory = static_cast<uint64_t>(pe) + 24 + (magic == 0x20b ? 112 : 96) + 8;
  unsigned char entry[8];
  if (directory + 8 > static_cast<uint64_t>(pe) + 24 + optionalSize ||
      !ReadAt(file, directory, entry, sizeof entry) || U32(entry) == 0)
    return false;
  const uint64_t table = static_cast<uint64_t>(pe) + 24 + optionalSize;
  uint64_t at = FileOffset(file, table, sections, U32(entry));
  for (int i = 0; at != 0 && i < 4096; ++i, at += 20) {
    unsigned char descriptor[20];
    if (!ReadAt(file, at, descriptor, sizeof descriptor) || U32(descriptor + 12) == 0)
      return false;
    const uint64_t where = FileOffset(file, table, sections, U32(descriptor + 12));
    char imported[256] = {};
    if (where == 0)
      continue;
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(where);
    DWORD got = 0;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ||
        !ReadFile(file, imported, sizeof imported - 1, &got, nullptr))
      continue;
    if (memchr(imported, '\0', got) == nullptr || imported[0] == '\0' ||
        Present(imported, folders, count))
      continue;
    snprintf(name, size, "%s", imported);
    return true;
  }
  return false;
}

}  // namespace

bool FindMissingImport(const wchar_t *path, const wchar_t *const *folders, size_t count, char *name,
                       size_t size) {
  name[0] = '\0';
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool found = MissingImport(file, folders, count, name, size);
  CloseHandle(file);
  return found;
}

bool DescribeUnloadableDll(const wchar_t *path, char *out, size_t size) {
  out[0] = '\0';
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  LARGE_INTEGER length;
  const char *phrase = GetFileSizeEx(file, &length)
                           ? Describe(file, static_cast<uint64_t>(length.QuadPart), out, size)
                           : nullptr;
  CloseHandle(file);
  if (phrase == nullptr) {
    out[0] = '\0';
    return false;
  }
  if (phrase != out)
    snprintf(out, size, "%s", phrase);
  return true;
}
