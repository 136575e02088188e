// The failure sweep's expectations of the POSIX file layer (tests/unit/file_sweep_test.cpp).
#include "sweep_expected.h"

#include <cerrno>

extern const uint32_t kSweepError = EIO;

namespace {

constexpr char kCleanUp[] =
    "the open's clean-up of a killed save's leftovers, which the next open tries again";
constexpr char kLook[] =
    "the look's own lock, and letting go of a lock: the create takes the lock again and says "
    "why it cannot, and a lock file left behind is harmless";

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
    {"capture", "access", 1, 1, kLook},
    {"capture", "close", 1, 1, kLook},
    {"capture", "close", 3, 3, kLook},
    {"capture", "flock", 1, 1, kLook},
    {"capture", "fstat", 1, 1, kLook},
    {"capture", "lstat", 1, 2, kLook},
    {"capture", "open", 1, 1, kLook},
    {"capture", "unlink", 1, 2, kLook},
};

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
