// What the simulated device's life in a user's process comes to: the handles it hands out, and
// the folder that a relative state path was opened in.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "module/file_problem.h"
#include "platform/files.h"

// The device's handles. Each reset by the program gives the next device a new one, and a
// handle that was handed out once is never valid again: not after a reset, and not after
// 2^31 - 1 of them, where there is no new handle left and an open is refused instead.
class HandleBook {
 public:
  // Whether the device to come has a handle of its own.
  bool Left() const;
  // The open device's handle, or the one that the next open hands out.
  int32_t Current() const;
  // The open handed Current() out.
  void HandOut();
  // A reset: the next device has the next handle.
  void MoveOn();
  // Whether handle was handed out before and is not that of the open device.
  bool Stale(int32_t handle, bool open) const;
  // Makes next the handle of the device to come, as if that many resets had been made: for a
  // test of the last handles. It must lie above every handle handed out.
  void SkipTo(int64_t next);

 private:
  int64_t current_ = 1;                            // past INT32_MAX: none left
  std::vector<std::pair<int32_t, int32_t>> runs_;  // the handles handed out, first to last
};

// The detail of an open refused for want of a handle.
FileProblem NoHandleLeft();

// A state path held for good: the folder that a relative one is taken from is named in full
// at the open, so that its saves and its lock stay with the module that was opened wherever
// the process goes afterwards. Its texts name the path as the program gave it.
struct AnchoredPath {
  PathAnchor anchor;
  std::string path;  // the anchor's folder in full, then the rest of the path as given
};

// Anchors path in the folder that is current now; false, with the problem, when the system
// cannot name that folder.
bool Anchor(const std::string &path, AnchoredPath *anchored, FileProblem *problem);

// problem with its path named as the program gave it, where it lies in the anchor's folder.
FileProblem AsGiven(const PathAnchor &anchor, FileProblem problem);
