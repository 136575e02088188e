// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // create_directories accepts a folder that already exists, so only the random number and the
    // clock count in the name keep two tests from sharing one.
    path_ = std::filesystem::temp_directory_path() /
            ("ljtdac-test-" + std::to_string(random()) + "-" + std::to_string(now));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner rights come back first, since remove_all cannot empty a folder whose rights a test
    // took away; the error codes keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string File(const std::string &name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}
