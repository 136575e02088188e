#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

LoadResult LoadStateFile(const std::string &path, ModuleState *state, std::string *problem) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found)
    return LoadResult::kMissing;
  if (ec) {
    *problem = path + ": " + ec.message();
    return LoadResult::kBad;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    *problem = path + ": is a folder, not a file";
    return LoadResult::kBad;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    *problem = path + ": is not a regular file";
    return LoadResult::kBad;
  }

  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *problem = path + ": cannot be opened: " + std::strerror(errno);
    return LoadResult::kBad;
  }
  // One byte past the limit is enough to tell that the file is too large.
  std::string text(kMaxStateFileBytes + 1, '\0');
  const size_t got = std::fread(&text[0], 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *problem = path + ": cannot be read: " + std::strerror(readErrno);
    return LoadResult::kBad;
  }
  text.resize(got);

  std::string wrong;
  if (!ParseState(text, state, &wrong)) {
    *problem = path + ", " + wrong;
    return LoadResult::kBad;
  }
  return LoadResult::kLoaded;
}

std::string TempPathFor(const std::string &path) {
  return path + ".tmp";
}

bool SaveStateFile(const std::string &path, const ModuleState &state, std::string *problem) {
  std::string wrong;
  if (!ReplaceFileDurably(TempPathFor(path), path, FormatState(state), &wrong)) {
    *problem = path + ": " + wrong;
    return false;
  }
  return true;
}
