// What the simulated module remembers, and its text file form.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <string_view>

constexpr size_t kUserMemBytes = 64;
constexpr int kMaxClockPin = 21;  // the data line sits on the pin after the clock line
constexpr size_t kMaxStateFileBytes = 64 * 1024;

struct ModuleState {
  uint32_t serial;
  std::array<double, 4> cal;  // DACA slope, DACA offset, DACB slope, DACB offset
  int32_t modulePin;          // device pin that the module's clock line is wired to
  uint16_t dacA;
  uint16_t dacB;
  std::array<uint8_t, kUserMemBytes> userMem;

  bool operator==(const ModuleState &other) const;
};

// A module as it leaves the factory: erased user memory, outputs at 0 V.
ModuleState FactoryModule();

// The shortest text that reads back as exactly this double.
std::string ShortestDouble(double value);

// The file text of a state, keys in their fixed order.
std::string FormatState(const ModuleState &state);

// Parses a state file's text. On failure returns false and says what is wrong, with the line
// number where there is one.
bool ParseState(std::string_view text, ModuleState *state, std::string *problem);
