#include "device_life.h"

#include <algorithm>

bool HandleBook::Left() const {
  return current_ <= INT32_MAX;
}

int32_t HandleBook::Current() const {
  return Left() ? static_cast<int32_t>(current_) : 0;
}

void HandleBook::HandOut() {
  const int32_t handle = Current();
  if (!runs_.empty() && runs_.back().second >= handle - 1)
    runs_.back().second = handle;
  else
    runs_.emplace_back(handle, handle);
}

void HandleBook::MoveOn() {
  if (Left())
    ++current_;
}

bool HandleBook::Stale(int32_t handle, bool open) const {
  if (open && handle == Current())
    return false;
  // The first run that ends at handle or later is the only one that may hold it.
  const auto run = std::lower_bound(
      runs_.begin(), runs_.end(), handle,
      [](const std::pair<int32_t, int32_t> &r, int32_t h) { return r.second < h; });
  return run != runs_.end() && run->first <= handle;
}

void HandleBook::SkipTo(int64_t next) {
  current_ = next;
}

FileProblem NoHandleLeft() {
  return {
      "this process used up every handle (2147483647 resets); a new process can open the device",
      ""};
}

bool Anchor(const std::string &path, AnchoredPath *anchored, FileProblem *problem) {
  const FileResult result = AnchorPath(path, &anchored->anchor);
  if (!result.ok()) {
    *problem = Worded("the current folder cannot be named", result);
    return false;
  }
  anchored->path = anchored->anchor.absolute + path.substr(anchored->anchor.given.size());
  return true;
}

FileProblem AsGiven(const PathAnchor &anchor, FileProblem problem) {
  if (!anchor.absolute.empty() && problem.path.rfind(anchor.absolute, 0) == 0)
    problem.path = anchor.given + problem.path.substr(anchor.absolute.size());
  return problem;
}
