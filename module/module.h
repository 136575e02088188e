// What the simulated module remembers, and its text file form.
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "ljtdac/labjackud.h"

constexpr size_t kUserMemBytes = USER_MEM_SIZE;
constexpr int kMaxClockPin = 21;  // the data line sits on the pin after the clock line
constexpr size_t kMaxStateFileBytes = 64 * 1024;

struct Module {
  uint32_t serial;
  std::array<double, CAL_CONSTANTS> cal;  // DACA slope, DACA offset, DACB slope, DACB offset
  int32_t modulePin;                      // device pin that the module's clock line is wired to
  uint16_t dacA;
  uint16_t dacB;
  std::array<uint8_t, kUserMemBytes> userMem;
  // A real driver's texts for the codes it returned, from a recording: they stand in for the
  // simulator's own texts of those codes.
  std::map<int32_t, std::string> texts;

  bool operator==(const Module &other) const;
};

// Whether pin names a device pin that the module's clock line can be on: a whole number from 0
// to kMaxClockPin.
bool IsClockPin(double pin);

// A module as it leaves the factory: erased user memory, outputs at 0 V.
Module FactoryModule();

// The file text of a state, keys in their fixed order. A state without texts is written in
// version 1, which older programs read; texts need version 2.
std::string FormatState(const Module &module);

// What keeps a driver text out of a module, or "" when it may stand there: no driver's buffer
// holds a longer one, and the simulator hands it to a program, which prints it as it is.
std::string TextProblem(std::string_view text);

// Parses a state file's text. On failure returns false and says what is wrong, with the line
// number where there is one.
bool ParseState(std::string_view text, Module *module, std::string *problem);
