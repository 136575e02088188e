// ljtdac-sim: shows what the simulated module holds, read from its state file.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/shortest_double.h"
#include "common/text_escape.h"
#include "module/module.h"
#include "module/state_file.h"
#include "output.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "recording.h"
#include "sim/faults.h"
#include "sim/sim_errors.h"

// Printed on stdout at the head of the help and on stderr after a usage error.
static const char kSynopsis[] =
    "usage: ljtdac-sim show [FILE]\n"
    "       ljtdac-sim capture TRACE [STATE]\n"
    "       ljtdac-sim replay TRACE\n"
    "       ljtdac-sim --help | -h | --version\n";

static const char kHelp[] =
    "\n"
    "Shows the simulated LJTDAC module kept in FILE (default: $LJTDAC_SIM_STATE): its serial\n"
    "number, calibration constants, the device pin its clock line is wired to, the DAC code\n"
    "of each output with the voltage it stands for, and its 64-byte user memory.\n"
    "\n"
    "The simulated driver reads these variables when a program (ljtdac, or one of your own)\n"
    "first opens the device; after the program's first LjtdacSimReset, the reset's own\n"
    "arguments take their place:\n"
    "  LJTDAC_SIM_STATE   file that keeps the module between runs; unset or empty, the\n"
    "                     module lives in memory and starts as a factory module\n"
    "  LJTDAC_SIM_FAULTS  faults to inject: a comma-separated list of entries, such as\n"
    "                     \"dac-a=4,mem-read#2=1001\" or \"any#5-=1001\":\n";

// After the fault forms and names, which come from their table.
static const char kFaultRules[] =
    "                     The delay forms take #K and #K- too. CODE 0 claims success and\n"
    "                     does nothing. Where several entries apply to a request, the\n"
    "                     first of NAME#K, NAME#K- (the largest K), NAME and NAME=random\n"
    "                     wins, then the same four of any. A request that waits holds\n"
    "                     back every other request and a reset until it is served.\n"
    "                     Names (any: every request, of every kind, counted together):\n"
    "                    ";

static const char kAfterFaults[] =
    "\n"
    "  LJTDAC_SIM_TRACE   a new file for a trace of the program's calls, in the recording\n"
    "                     driver's format, which capture and replay read (1012 when it\n"
    "                     cannot be made; a file already there is never written over)\n"
    "  LJTDAC_SIM_DURABLE unset or 1: each save is flushed to disk; 0: it is not, and\n"
    "                     survives a crash of the program but not of the machine\n"
    "\n"
    "The state file is text: a first line \"ljtdac-sim-state 1\", then each key once, in any\n"
    "order, with its values after blanks; blank lines and lines starting with # are ignored:\n"
    "  serial N            serial number, 0 to 4294967295\n"
    "  cal A B C D         DACA slope (bits per volt) and offset (bits), DACB slope, offset\n"
    "  module_pin N        device pin of the module's clock line, 0 to 21\n"
    "  dac_a N, dac_b N    DAC code of each output, 0 to 65535\n"
    "  user_mem HEX        the 64-byte user memory as 128 hex digits\n"
    "A missing file is created as a factory module at the next open. A link is followed to\n"
    "the file it names. FILE.lock beside it belongs to the module: removing it while a\n"
    "program has the module open lets a second program in. A file without write permission\n"
    "is never changed: its saves fail with 1004.\n"
    "\n"
    "Version 2 of the file (first line \"ljtdac-sim-state 2\") may add lines\n"
    "  text CODE \"TEXT\"    a real driver's text for CODE, given instead of the simulator's own\n"
    "\n"
    "capture writes the module that a recording driver's TRACE saw to STATE, a new file\n"
    "that it never writes over anything (default: stdout), and prints on stderr the\n"
    "LJTDAC_SIM_FAULTS that reproduce its failures.\n"
    "replay runs TRACE's calls against that module and tells for each whether the\n"
    "simulator answers as the recorded driver did; it exits 0 only when all match.\n"
    "\n"
    "Codes and texts of the simulated driver:\n";

// Kept apart from the help text because the table of codes is printed between the two.
static const char kExitStatus[] =
    "\n"
    "Exit status:\n"
    "  0  the module was shown or captured, every replayed call matched, or the help\n"
    "     or the version was printed\n"
    "  1  no state file was named, a file could not be read or written, STATE exists\n"
    "     already, a replayed call differed, or the output could not be written\n"
    "  2  the command line was not understood: a line says what, then the usage\n";

// Inverts code = slope * volts + offset, the slope being in bits per volt. With slope 3000 and
// offset 10000, code 25000 shows as (25000 - 10000) / 3000 = 5.0000 V.
static void ShowOutput(const char *name, uint16_t code, double slope, double offset) {
  std::printf("%-17s code %u", name, static_cast<unsigned>(code));
  // A zero slope gives every voltage the same code, so none can be worked back, and the division
  // below would yield infinity or NaN.
  if (slope == 0.0) {
    std::printf(" (no voltage: the slope is 0)\n");
  } else {
    std::printf(" = %.4f V\n", (code - offset) / slope);
  }
}

static void Show(const std::string &path, const Module &module) {
  std::printf("%-17s %s\n", "State file", ShownPath(path).c_str());
  std::printf("%-17s %u\n", "Serial number", static_cast<unsigned>(module.serial));
  for (int output = 0; output < 2; ++output) {
    std::printf("%-17s slope %s bits/V, offset %s bits\n",
                output == 0 ? "DACA calibration" : "DACB calibration",
                ShortestDouble(module.cal[2 * output]).c_str(),
                ShortestDouble(module.cal[2 * output + 1]).c_str());
  }
  std::printf("%-17s pin %d\n", "Clock line", static_cast<int>(module.modulePin));
  ShowOutput("DACA output", module.dacA, module.cal[0], module.cal[1]);
  ShowOutput("DACB output", module.dacB, module.cal[2], module.cal[3]);
  std::printf("User memory\n");
  for (size_t row = 0; row < kUserMemBytes; row += 16) {
    std::printf("  %02zx ", row);
    for (size_t i = row; i < row + 16; ++i) std::printf(" %02x", module.userMem[i]);
    std::printf("\n");
  }
}

static void PrintHelp() {
  std::fputs(kSynopsis, stdout);
  std::fputs(kHelp, stdout);
  for (const FaultForm *form = kFaultForms; form->form != nullptr; ++form)
    std::printf("    %-19s %s\n", form->form, form->meaning);
  std::fputs(kFaultRules, stdout);
  for (size_t kind = 0; kind < kRequestKinds; ++kind)
    std::printf(" %s", RequestName(static_cast<Request>(kind)));
  std::printf(" %s\n", kAnyRequestName);
  std::fputs(kAfterFaults, stdout);
  for (int32_t code : kSimErrorCodes) std::printf("  %4d  %s\n", code, SimBaseText(code));
  std::printf("  other Unknown error code N\n");
  std::fputs(kExitStatus, stdout);
  std::fputs(ClosedPipeNote(), stdout);
}

// A command, and how many arguments it takes after its name.
struct Command {
  const char *name;
  // Both bounds are inclusive. Run relies on them when it reads argv without checking again.
  int least, most;
  const char *first;  // what the first one is, when it is needed
};
// Run tests for capture and replay by name and treats what remains as show, so a new entry here
// also needs its own branch there.
constexpr Command kCommands[] = {
    {"show", 0, 1, "FILE"}, {"capture", 1, 2, "TRACE"}, {"replay", 1, 1, "TRACE"}};

// What was not understood, then the usage: a bare usage leaves the user to guess.
static int UsageError(const std::string &what) {
  std::fprintf(stderr, "ljtdac-sim: %s\n", what.c_str());
  std::fputs(kSynopsis, stderr);
  // Returned rather than passed to exit, so the status still goes through FinalStatus in main.
  return 2;
}

// A lone "-" is not an option and so counts as a plain argument. An empty argument fails the first
// test, and arg[1] is then not read.
static bool IsOption(const char *arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

// The command named by the arguments, or a usage error's status in *status.
static const Command *ParseCommand(int argc, char **argv, int *status) {
  if (argc < 2) {
    *status = UsageError("no command given");
    return nullptr;
  }
  const std::string name = argv[1];
  const Command *command = nullptr;
  for (const Command &known : kCommands) {
    if (name == known.name)
      command = &known;
  }
  if (!command) {
    *status = UsageError(std::string(IsOption(argv[1]) ? "unknown option " : "unknown command ") +
                         Quoted(name));
    return nullptr;
  }
  // Options are refused before the arguments are counted: "replay --fast" has the one argument
  // that replay needs, and would otherwise take --fast for the trace's name.
  for (int i = 2; i < argc; ++i) {
    // A file whose name starts with '-' is still reachable, as ./-name.
    if (IsOption(argv[i])) {
      *status = UsageError(name + ": unknown option " + Quoted(argv[i]) + " (a file so named: ./" +
                           Shown(argv[i]) + ")");
      return nullptr;
    }
  }
  const int given = argc - 2;
  if (given < command->least) {
    *status = UsageError(name + ": " + command->first + " is missing");
    return nullptr;
  }
  // Names the first argument too many: "capture a b c" gives 3 against a most of 2, so argv[4],
  // which is c, is shown.
  if (given > command->most) {
    *status = UsageError(name + ": unexpected argument: " + Shown(argv[2 + command->most]));
    return nullptr;
  }
  return command;
}

static int Run(int argc, char **argv) {
  const bool help =
      argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  const bool version = argc >= 2 && std::strcmp(argv[1], "--version") == 0;
  if (help || version) {
    if (argc > 2)
      return UsageError(std::string(argv[1]) + ": unexpected argument: " + Shown(argv[2]));
    if (help)
      PrintHelp();
    else
      std::printf("ljtdac-sim %s\n", LJTDAC_VERSION);
    return 0;
  }
  int status = 0;
  const Command *command = ParseCommand(argc, argv, &status);
  if (!command)
    return status;
  if (std::strcmp(command->name, "capture") == 0)
    return CaptureCommand(argv[2], argc == 4 ? argv[3] : nullptr);
  if (std::strcmp(command->name, "replay") == 0)
    return ReplayCommand(argv[2]);
  const std::string path = argc == 3 ? argv[2] : EnvironmentText("LJTDAC_SIM_STATE");
  if (path.empty()) {
    std::fprintf(stderr, "ljtdac-sim: no state file: name one, or set LJTDAC_SIM_STATE\n");
    return 1;
  }

  Module module{};
  FileProblem problem;
  std::string target;
  ModuleResult found = ResolveStatePath(path, &target, &problem);
  if (found == ModuleResult::kOk) {
    found = LoadStateFile(target, &module, &problem);
    if (found == ModuleResult::kOk) {
      Show(path, module);
      return 0;
    }
  }
  if (found == ModuleResult::kMissing)
    problem = {"no such file", path};
  std::fprintf(stderr, "ljtdac-sim: %s\n", SimErrorText(SIM_STATE_UNREADABLE, problem).c_str());
  return 1;
}

int main(int argc, char **argv) {
  // Run's output may still be buffered, so success is decided only after the final flush: a failed
  // write turns 0 into 1, while a status such as 2 is kept.
  return FinalStatus(Run(argc, argv));
}
