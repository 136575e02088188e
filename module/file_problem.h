// What went wrong with one of the module's files, in the module's words: the reason, and the
// file it concerns.
#pragma once

#include <string>

#include "platform/files.h"

struct FileProblem {
  FileProblem() = default;
  // Out of line: a reason built inline from a literal leaves the literal in the program as
  // overlapping pieces ("is nott a"), which reads as a misspelling.
  FileProblem(const char *reason, std::string path);
  FileProblem(std::string reason, std::string path);

  std::string reason;
  std::string path;
};

// what, then the system's text when the system gave an error, naming the file that result
// names.
FileProblem Worded(const char *what, const FileResult &result);
