// The failure sweep's expectations of the Windows file layer (tests/unit/file_sweep_test.cpp).
#include "sweep_expected.h"

#include <windows.h>

extern const uint32_t kSweepError = ERROR_GEN_FAILURE;

namespace {

constexpr char kCleanUp[] =
    "the open's clean-up of a killed save's leftovers (their owners read first), which the "
    "next open tries again";
constexpr char kLook[] =
    "the look's own lock, and letting go of a lock: the create takes the lock again and says "
    "why it cannot, and a lock file left behind is harmless";

}  // namespace

extern const std::vector<SweepUnseen> kSweepUnseen = {
    {"open", "CreateFileW", 6, 8, kCleanUp},
    {"open", "DeleteFileW", 1, 1, kCleanUp},
    {"open", "FindFirstFileW", 1, 1, kCleanUp},
    {"open", "GetKernelObjectSecurity", 1, 6, kCleanUp},
    {"open", "GetTokenInformation", 1, 4, kCleanUp},
    {"open", "OpenProcessToken", 1, 2, kCleanUp},
    {"first create", "CreateFileW", 6, 7, kCleanUp},
    {"first create", "FindFirstFileW", 1, 1, kCleanUp},
    {"first create", "GetKernelObjectSecurity", 1, 4, kCleanUp},
    {"first create", "GetTokenInformation", 1, 4, kCleanUp},
    {"first create", "OpenProcessToken", 1, 2, kCleanUp},
    {"capture", "CreateFileW", 1, 2, kLook},
    {"capture", "CreateFileW", 4, 5, kLook},
    {"capture", "CreateFileW", 10, 11, kLook},
    {"capture", "GetFileInformationByHandle", 1, 2, kLook},
    {"capture", "GetFileInformationByHandle", 4, 4, kLook},
    {"capture", "GetFinalPathNameByHandleW", 1, 4, kLook},
    {"capture", "GetFinalPathNameByHandleW", 7, 8, kLook},
    {"capture", "LockFileEx", 1, 1, kLook},
    {"capture", "SetFileInformationByHandle", 1, 2, kLook},
};

extern const std::vector<SweepWords> kSweepWords = {
    {"CreateFileW", {"open", "creat", "examin"}},
    {"FlushFileBuffers", {"flush"}},
    {"GetFileAttributesW", {"examin"}},
    {"GetFileInformationByHandle", {"examin"}},
    {"GetFileSizeEx", {"examin"}},
    {"GetFinalPathNameByHandleW", {"GetFinalPathNameByHandle"}},
    {"LockFileEx", {"lock"}},
    {"MoveFileExW", {"renam", "replac"}},
    {"ReadFile", {"read"}},
    {"WriteFile", {"writ"}},
};
