// The real driver behind the recorder: loaded at the first call, from a full path.
#pragma once

#include <stdint.h>

#include <string>

#include "ljtdac/labjackud.h"

struct RealDriver {
  int32_t(LJ_STDCALL *open)(int32_t, int32_t, const char *, int32_t, int32_t *) = nullptr;
  int32_t(LJ_STDCALL *put)(int32_t, int32_t, int32_t, double, intptr_t) = nullptr;
  int32_t(LJ_STDCALL *get)(int32_t, int32_t, int32_t, double *, intptr_t) = nullptr;
  void(LJ_STDCALL *text)(int32_t, char *) = nullptr;
  std::string failure;  // why the real driver cannot be used, naming the path tried
};

// LJTDAC_REC_DRIVER, or labjackud.dll in the system folder of this process's width, loaded once.
const RealDriver &TheReal();
