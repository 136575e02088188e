// The failure sweep's expectations of the POSIX file layer (tests/unit/file_sweep_test.cpp).
#include "sweep_expected.h"

#include <cerrno>

// Constant tables for the sweep: the error number, the calls listed per step with a reason each,
// and word stems per call. They are plain data, with extern giving the const objects external
// linkage.
extern const uint32_t kSweepError = EIO;

namespace {

// Shared by seven rows below; as a constant-initialized array it is ready before the tables are
// built at start-up.
constexpr char kCleanUp[] =
    "the open's clean-up of a killed save's leftovers, which the next open tries again";
constexpr char kLetGo[] =
    "letting go of the lock after the create: the module is written, and a lock file left "
    "behind is harmless";

}  // namespace

extern const std::vector<SweepUnseen> kSweepUnseen = {
    {"open", "close", 1, 1, "closing the state file, which was only read, loses nothing"},
    {"open", "lstat", 4, 6, kCleanUp},
    {"open", "opendir", 1, 1, kCleanUp},
    {"open", "readdir", 1, 6, kCleanUp},
    {"open", "unlink", 1, 1, kCleanUp},
    {"first create", "lstat", 5, 5, kCleanUp},
    {"first create", "opendir", 1, 1, kCleanUp},
    {"first create", "readdir", 1, 5, kCleanUp},
    {"capture", "close", 2, 2, kLetGo},
    {"capture", "unlink", 1, 1, kLetGo},
};

// Stems rather than whole words let one entry fit several forms: "writ" is in "write", "writing"
// and "written".
extern const std::vector<SweepWords> kSweepWords = {
    {"access", {"examin"}},
    {"close", {"writ"}},  // only the closing of a written file is told
    {"flock", {"lock"}},
    {"fstat", {"examin"}},
    {"fsync", {"flush"}},
    {"lstat", {"examin"}},
    {"open", {"open", "creat", "examin"}},
    {"read", {"read"}},
    {"rename", {"renam"}},
    {"renameat2", {"renam"}},
    {"write", {"writ"}},
};
