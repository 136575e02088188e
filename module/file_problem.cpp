/*
 * Builds the reason and path pair that reports a file failure, adding the system's error text
 * where there is one.
 */
#include "file_problem.h"

#include <utility>

FileProblem::FileProblem(const char *reasonText, std::string pathText)
    : reason(reasonText), path(std::move(pathText)) {}

FileProblem::FileProblem(std::string reasonText, std::string pathText)
    : reason(std::move(reasonText)), path(std::move(pathText)) {}

FileProblem Worded(const char *what, const FileResult &result) {
  // Error 0 means no system text to append.
  if (result.error == 0)
    return {what, result.path};
  return {std::string(what) + ": " + SystemErrorText(result.error), result.path};
}
