// The simulated DLL in a user's process: a relative state path and SetCurrentDirectory, and
// FreeLibrary without a reset, after which a new load and another process open the module.
// Each case prints its tries, held and failed. Usage: sim_dll_life DLL [open-once STATE]
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ljtdac/labjackud.h"

namespace {

using OpenFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
using PutFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double, intptr_t);
using ResetFn = int32_t(LJ_STDCALL *)(const char *, const char *);

// One load of the DLL and the functions found in it. Nothing frees the module when a Sim goes out
// of scope, so the code that loads it must call FreeLibrary.
struct Sim {
  HMODULE dll = nullptr;
  OpenFn open = nullptr;
  PutFn put = nullptr;
  ResetFn reset = nullptr;
};

std::string dllPath;

// The cast goes through void * because compilers warn about a direct cast between unrelated
// function pointer types. A name the DLL does not export gives null, which Load checks for.
template <typename T>
T Function(HMODULE dll, const char *name) {
  return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
}

// Needs dllPath to be set and absolute: with this flag Windows searches the DLL's own folder for
// the modules it depends on. When an export is missing the result is false but sim->dll stays set,
// so the caller can still free it.
bool Load(Sim *sim) {
  sim->dll = LoadLibraryExA(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (sim->dll == nullptr)
    return false;
  sim->open = Function<OpenFn>(sim->dll, "OpenLabJack");
  sim->put = Function<PutFn>(sim->dll, "ePut");
  sim->reset = Function<ResetFn>(sim->dll, "LjtdacSimReset");
  return sim->open != nullptr && sim->put != nullptr && sim->reset != nullptr;
}

// Gives the first code that is not 0. The clock pin is set only after a successful open, since the
// put needs the handle.
int32_t OpenConfigured(const Sim &sim, int32_t *handle) {
  const int32_t code = sim.open(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, handle);
  return code != 0 ? code : sim.put(*handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
}

// The code under key in a state file, or -1.
long FileCode(const std::string &path, const std::string &key) {
  std::ifstream in(path);
  std::string line;
  long code = -1;
  while (std::getline(in, line)) {
    // The blank added to the key keeps "dac_a" from matching a longer key that begins the same
    // way. If several lines match, the last one counts.
    if (line.rfind(key + " ", 0) == 0)
      code = std::stol(line.substr(key.size() + 1));
  }
  return code;
}

bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Report(const char *what, int tries, int failed) {
  std::printf("%s: %d tries, %d held, %d failed\n", what, tries, tries - failed, failed);
  return failed == 0 ? 0 : 1;
}

// Each try names the state file relative to folder a, moves the process to folder b and puts once
// more. The second put must still land in a, and neither the state file nor its lock may appear in
// b. A DLL that does not load counts as a failure of every try.
int RelativeThenChdir(const std::string &folder, int tries) {
  Sim sim;
  if (!Load(&sim))
    return Report("relative state path, then SetCurrentDirectory", tries, tries);
  int failed = 0;
  for (int n = 0; n < tries; ++n) {
    const std::string a = folder + "\\a" + std::to_string(n),
                      b = folder + "\\b" + std::to_string(n);
    CreateDirectoryA(a.c_str(), nullptr);
    CreateDirectoryA(b.c_str(), nullptr);
    int32_t handle = 0;
    // The order matters: the move to a comes before the reset that gets the relative name, and the
    // move to b comes between the two puts.
    bool ok = SetCurrentDirectoryA(a.c_str()) && sim.reset("module.state", nullptr) == 0 &&
              OpenConfigured(sim, &handle) == 0 &&
              sim.put(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0) == 0 &&
              SetCurrentDirectoryA(b.c_str()) &&
              sim.put(handle, IO_TDAC, CH_TDAC_SET_DACA, -3.0, 0) == 0;
    // 22996 is the code expected for -3.0, the put made after the move, so a file still holding
    // the first put's code fails.
    ok = ok && FileCode(a + "\\module.state", "dac_a") == 22996 && !Exists(b + "\\module.state") &&
         !Exists(b + "\\module.state.lock");
    failed += !ok;
  }
  sim.reset(nullptr, nullptr);
  SetCurrentDirectoryA(folder.c_str());
  FreeLibrary(sim.dll);
  return Report("relative state path, then SetCurrentDirectory", tries, failed);
}

// This program again, opening state through a load of its own.
bool OpenedByAnotherProcess(const std::string &state) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The quotes keep a path with blanks in one argument, so the child sees argc == 4 and takes
  // main's open-once branch.
  std::string command =
      "\"" + std::string(self) + "\" \"" + dllPath + "\" open-once \"" + state + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcess takes a writable command line, hence &command[0] and not c_str().
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  WaitForSingleObject(process.hProcess, 60000);
  // Starts as a failure in case the exit code cannot be read. A child still running after 60
  // seconds gives STILL_ACTIVE (259), which fails too.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status == 0;
}

int UnloadWithoutReset(const std::string &folder, int tries) {
  int failed = 0;
  for (int n = 0; n < tries; ++n) {
    const std::string state = folder + "\\unload" + std::to_string(n) + ".state";
    Sim sim;
    int32_t handle = 0;
    bool ok = Load(&sim) && sim.reset(state.c_str(), nullptr) == 0 &&
              OpenConfigured(sim, &handle) == 0 &&
              sim.put(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0) == 0;
    // Tests the module and not ok, so that it is unloaded even when a later step failed.
    if (sim.dll != nullptr)
      FreeLibrary(sim.dll);
    // The child runs after the unload, so a hold on the state that outlived the DLL would make its
    // open fail.
    ok = ok && OpenedByAnotherProcess(state);
    Sim again;
    ok = ok && Load(&again) && again.reset(state.c_str(), nullptr) == 0 &&
         OpenConfigured(again, &handle) == 0 &&
         again.put(handle, IO_TDAC, CH_TDAC_SET_DACA, -3.0, 0) == 0 &&
         FileCode(state, "dac_a") == 22996;
    if (again.dll != nullptr) {
      again.reset(nullptr, nullptr);
      FreeLibrary(again.dll);
    }
    failed += !ok;
  }
  return Report("FreeLibrary without a reset", tries, failed);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sim_dll_life DLL [open-once STATE]\n");
    return 2;
  }
  dllPath = argv[1];
  // Wine maps drive Z: to the Unix root, so "/tmp/sim.dll" becomes "Z:\tmp\sim.dll". LoadLibraryEx
  // needs backslashes in the path.
  if (!dllPath.empty() && dllPath[0] == '/') {  // a Unix path, from the build under Wine
    dllPath = "Z:" + dllPath;
    for (char &c : dllPath) c = c == '/' ? '\\' : c;
  }
  if (argc == 4 && std::string(argv[2]) == "open-once") {
    Sim sim;
    int32_t handle = 0;
    return Load(&sim) && sim.reset(argv[3], nullptr) == 0 && OpenConfigured(sim, &handle) == 0 ? 0
                                                                                               : 1;
  }
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The process id keeps runs at the same time in separate folders.
  const std::string folder =
      std::string(temp) + "ljtdac-dll-life-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  // A single | and not ||, so that both cases run and report even when one has failed.
  const int status = RelativeThenChdir(folder, 10) | UnloadWithoutReset(folder, 5);
  // What the cases made, for the next run's sake.
  const std::string remove = "cmd /c rmdir /s /q \"" + folder + "\" >nul 2>nul";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = remove;
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return status;
}
