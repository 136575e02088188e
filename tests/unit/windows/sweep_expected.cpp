// The failure sweep's expectations of the Windows file layer (tests/unit/file_sweep_test.cpp).
#include "sweep_expected.h"

#include <windows.h>

extern const uint32_t kSweepError = ERROR_GEN_FAILURE;

namespace {

constexpr char kCleanUp[] =
    "the open's clean-up of a killed save's leftovers (their owners read first), which the "
    "next open tries again";
constexpr char kLetGo[] =
    "letting go of the lock after the create: the module is written, and a lock file left "
    "behind is harmless";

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
    {"capture", "CreateFileW", 6, 7, kLetGo},
    {"capture", "GetFileInformationByHandle", 2, 2, kLetGo},
    {"capture", "GetFinalPathNameByHandleW", 3, 4, kLetGo},
    {"capture", "SetFileInformationByHandle", 1, 1, kLetGo},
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
