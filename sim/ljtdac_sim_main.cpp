// ljtdac-sim: shows what the simulated module holds, read from its state file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module_state.h"
#include "sim_errors.h"
#include "state_file.h"

static const char kUsage[] =
    "usage: ljtdac-sim show [FILE]\n"
    "       ljtdac-sim --help\n"
    "\n"
    "Shows the simulated LJTDAC module kept in FILE (default: $LJTDAC_SIM_STATE): its serial\n"
    "number, calibration constants, the device pin its clock line is wired to, the DAC code\n"
    "of each output with the voltage it stands for, and its 64-byte user memory.\n"
    "\n"
    "The simulated driver reads these variables when ljtdac opens the device:\n"
    "  LJTDAC_SIM_STATE   file that keeps the module between runs; unset or empty, the\n"
    "                     module lives in memory and starts as a factory module\n"
    "  LJTDAC_SIM_FAULTS  faults to inject, such as \"dac-a=5,mem-read#2=1001\"\n"
    "\n"
    "The file is text: a first line \"ljtdac-sim-state 1\", then the keys serial, cal,\n"
    "module_pin, dac_a, dac_b and user_mem, one a line. A missing file is created as a\n"
    "factory module at the next open.\n";

// Undoes the calibration code = slope * volts + offset to get the voltage. With the factory's
// first output, code 32805 gives (32805 - 32804.6) / 3269.4, which prints as 0.0001 V.
static void ShowOutput(const char *name, uint16_t code, double slope, double offset) {
  std::printf("%-17s code %u", name, static_cast<unsigned>(code));
  // ParseState accepts 0 as a finite constant, so a loaded file can bring a zero slope here and
  // the division must be skipped. A slope of -0 compares equal to 0.0 and takes this branch too.
  if (slope == 0.0) {
    std::printf(" (no voltage: the slope is 0)\n");
  } else {
    std::printf(" = %.4f V\n", (code - offset) / slope);
  }
}

static void Show(const std::string &path, const ModuleState &state) {
  std::printf("%-17s %s\n", "State file", path.c_str());
  std::printf("%-17s %u\n", "Serial number", static_cast<unsigned>(state.serial));
  // cal holds a slope and an offset for each output in turn: output 0 reads entries 0 and 1,
  // output 1 reads entries 2 and 3.
  for (int output = 0; output < 2; ++output) {
    std::printf("%-17s slope %s bits/V, offset %s bits\n",
                output == 0 ? "DACA calibration" : "DACB calibration",
                ShortestDouble(state.cal[2 * output]).c_str(),
                ShortestDouble(state.cal[2 * output + 1]).c_str());
  }
  std::printf("%-17s pin %d\n", "Clock line", static_cast<int>(state.modulePin));
  ShowOutput("DACA output", state.dacA, state.cal[0], state.cal[1]);
  ShowOutput("DACB output", state.dacB, state.cal[2], state.cal[3]);
  std::printf("User memory\n");
  // Prints four rows of 16 bytes, labelled 00, 10, 20 and 30 in hex. The inner loop has no end
  // check of its own, so kUserMemBytes must stay a multiple of 16.
  for (size_t row = 0; row < kUserMemBytes; row += 16) {
    std::printf("  %02zx ", row);
    for (size_t i = row; i < row + 16; ++i) std::printf(" %02x", state.userMem[i]);
    std::printf("\n");
  }
}

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "show") != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char *fromEnv = std::getenv("LJTDAC_SIM_STATE");
  // A FILE argument wins over the environment even when it is empty: show "" ends in the message
  // below and does not fall back to LJTDAC_SIM_STATE.
  const std::string path = argc == 3 ? argv[2] : (fromEnv != nullptr ? fromEnv : "");
  if (path.empty()) {
    std::fprintf(stderr, "ljtdac-sim: no state file: name one, or set LJTDAC_SIM_STATE\n");
    return 1;
  }

  ModuleState state{};
  std::string problem;
  // Only a loaded state returns from inside the switch. The other results share the error exit
  // below, and a missing file needs its message written here first.
  switch (LoadStateFile(path, &state, &problem)) {
    case LoadResult::kLoaded: Show(path, state); return 0;
    case LoadResult::kMissing: problem = path + ": no such file"; break;
    case LoadResult::kBad: break;
  }
  SetErrorDetail(SIM_STATE_UNREADABLE, problem);
  std::fprintf(stderr, "ljtdac-sim: %s\n", SimErrorText(SIM_STATE_UNREADABLE).c_str());
  return 1;
}
