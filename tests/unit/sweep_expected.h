// What the failure sweep expects of one platform's file layer; each platform's
// sweep_expected.cpp gives its own.
#pragma once

#include <stdint.h>

#include <vector>

// The error that each failed call gives: EIO, or ERROR_GEN_FAILURE.
extern const uint32_t kSweepError;

// Calls whose failure no caller is told of, by design: the first-th to the last-th call of
// that name (counted from 1) in one scenario. Every other failed call must reach the caller.
struct SweepUnseen {
  const char *scenario;
  const char *call;
  unsigned first, last;
  const char *why;
};
extern const std::vector<SweepUnseen> kSweepUnseen;

// What the caller is told of a failed call, by the call's name: its message holds one of the
// words (stems, "examin" for examine and examined), so that a failed flush is never told as a
// failed write, say.
struct SweepWords {
  const char *call;
  std::vector<const char *> words;
};
extern const std::vector<SweepWords> kSweepWords;
