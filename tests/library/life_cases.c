/* The shared library in a user's process: a relative state path and chdir, fork while another
 * thread is inside a request and after the open, dlclose without a reset, and the memory of
 * many dlopen/dlclose cycles. Each case prints one line of its tries, held and failed, and
 * exits 0 when none failed. Usage: life_cases LIBRARY CASE FOLDER [TRIES [SECONDS]], SECONDS
 * being how long a forked child may take before it counts as hung. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"

typedef int32_t (*OpenFn)(int32_t, int32_t, const char *, int32_t, int32_t *);
typedef int32_t (*PutFn)(int32_t, int32_t, int32_t, double, intptr_t);
typedef void (*TextFn)(int32_t, char *);
typedef int32_t (*ResetFn)(const char *, const char *);

static const char *library;
static int childSeconds = 10;
static void *lib;
static OpenFn open_;
static PutFn put;
static TextFn text;
static ResetFn reset;

static void Load(void) {
  lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(2);
  }
  /* POSIX's way from dlsym's object pointer to a function pointer. */
  *(void **)&open_ = dlsym(lib, "OpenLabJack");
  *(void **)&put = dlsym(lib, "ePut");
  *(void **)&text = dlsym(lib, "ErrorToString");
  *(void **)&reset = dlsym(lib, "LjtdacSimReset");
}

static void Unload(void) {
  dlclose(lib);
  lib = NULL;
}

static int32_t OpenConfigured(int32_t *handle) {
  int32_t code = open_(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, handle);
  return code != 0 ? code : put(*handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
}

/* The dac_a or dac_b code in a state file, or -1. */
static long FileCode(const char *path, const char *key) {
  char line[512];
  long code = -1;
  FILE *f = fopen(path, "r");
  if (f == NULL)
    return -1;
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, key, strlen(key)) == 0 && line[strlen(key)] == ' ')
      code = strtol(line + strlen(key) + 1, NULL, 10);
  }
  fclose(f);
  return code;
}

static int Exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* Whether another process could take the lock at path now. */
static int LockFree(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  int free_ = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0)
    close(fd);
  return free_;
}

/* Waits for child up to seconds; kills it and returns -1 when it hangs. */
static int Wait(pid_t child, int seconds) {
  for (int tick = 0; tick < seconds * 1000; ++tick) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return -1;
}

static int Report(const char *what, int tries, int failed) {
  printf("%s: %d tries, %d held, %d failed\n", what, tries, tries - failed, failed);
  return failed == 0 ? 0 : 1;
}

/* Opens in folder a with a relative path, moves to b, sets DACA: the saves stay in a. */
static int RelativeThenChdir(const char *folder, int tries) {
  int failed = 0;
  for (int n = 0; n < tries; ++n) {
    char a[4096], b[4096], state[4200];
    snprintf(a, sizeof a, "%s/a%d", folder, n);
    snprintf(b, sizeof b, "%s/b%d", folder, n);
    mkdir(a, 0700);
    mkdir(b, 0700);
    int32_t handle = 0;
    int ok = chdir(a) == 0 && reset("module.state", NULL) == 0 && OpenConfigured(&handle) == 0 &&
             put(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0) == 0 && chdir(b) == 0 &&
             put(handle, IO_TDAC, CH_TDAC_SET_DACA, -3.0, 0) == 0;
    snprintf(state, sizeof state, "%s/module.state", a);
    ok = ok && FileCode(state, "dac_a") == 22996 && !Exists("module.state") &&
         !Exists("module.state.lock");
    snprintf(state, sizeof state, "%s/module.state.lock", a);
    ok = ok && !LockFree(state);
    failed += !ok;
  }
  reset(NULL, NULL);
  return Report("relative state path, then chdir", tries, failed);
}

static volatile int stopSaver;
static int32_t saverHandle;

static void *Saver(void *unused) {
  (void)unused;
  for (int n = 0; !stopSaver; ++n)
    put(saverHandle, IO_TDAC, CH_TDAC_SET_DACA, n % 2 ? 1.0 : -1.0, 0);
  return NULL;
}

/* Children forked while another thread saves: each resets, opens in memory and sets DACB. */
static int ForkDuringRequest(const char *folder, int tries) {
  char state[4200];
  snprintf(state, sizeof state, "%s/fork-busy.state", folder);
  if (reset(state, NULL) != 0 || OpenConfigured(&saverHandle) != 0)
    return Report("fork while another thread is inside a request", tries, tries);
  pthread_t thread;
  pthread_create(&thread, NULL, Saver, NULL);
  int hung = 0, failed = 0;
  for (int n = 0; n < tries; ++n) {
    pid_t child = fork();
    if (child == 0) {
      int32_t own = 0;
      _exit(reset(NULL, NULL) == 0 && OpenConfigured(&own) == 0 &&
                    put(own, IO_TDAC, CH_TDAC_SET_DACB, 2.0, 0) == 0
                ? 0
                : 1);
    }
    int status = Wait(child, childSeconds);
    hung += status == -1;
    failed += status != 0;
  }
  stopSaver = 1;
  pthread_join(thread, NULL);
  reset(NULL, NULL);
  printf("  of which hung: %d\n", hung);
  return Report("fork while another thread is inside a request", tries, failed);
}

/* A child forked after the open sets DACB, the parent then DACA: the child is refused with
 * SIM_FORKED, the file holds the parent's change alone, and the child opens its own device
 * after a reset. */
static int ForkAfterOpen(const char *folder, int tries) {
  int failed = 0;
  for (int n = 0; n < tries; ++n) {
    char state[4200];
    snprintf(state, sizeof state, "%s/fork-open%d.state", folder, n);
    int32_t handle = 0;
    if (reset(state, NULL) != 0 || OpenConfigured(&handle) != 0) {
      ++failed;
      continue;
    }
    pid_t child = fork();
    if (child == 0) {
      char words[ERROR_TEXT_SIZE];
      int32_t own = 0;
      text(SIM_FORKED, words);
      int ok = put(handle, IO_TDAC, CH_TDAC_SET_DACB, 4.0, 0) == SIM_FORKED &&
               strstr(words, "forked") != NULL && reset(NULL, NULL) == 0 &&
               OpenConfigured(&own) == 0 && put(own, IO_TDAC, CH_TDAC_SET_DACB, 4.0, 0) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = Wait(child, childSeconds);
    int ok = status == 0 && put(handle, IO_TDAC, CH_TDAC_SET_DACA, -3.0, 0) == 0 &&
             FileCode(state, "dac_a") == 22996 && FileCode(state, "dac_b") == 32741;
    failed += !ok;
  }
  reset(NULL, NULL);
  return Report("fork after the open", tries, failed);
}

/* dlclose without a reset, then a new dlopen and open, and another process's open. */
static int UnloadWithoutReset(const char *folder, int tries, const char *self) {
  int failed = 0;
  for (int n = 0; n < tries; ++n) {
    char state[4200], lock[4300];
    snprintf(state, sizeof state, "%s/unload%d.state", folder, n);
    snprintf(lock, sizeof lock, "%s.lock", state);
    int32_t handle = 0;
    Load();
    int ok = reset(state, NULL) == 0 && OpenConfigured(&handle) == 0 &&
             put(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0) == 0;
    Unload();
    ok = ok && LockFree(lock);
    /* Another process: this program again, opening the module through its own load. */
    char command[9000];
    snprintf(command, sizeof command, "'%s' '%s' open-once '%s'", self, library, state);
    ok = ok && system(command) == 0;
    Load();
    ok = ok && reset(state, NULL) == 0 && OpenConfigured(&handle) == 0 &&
         put(handle, IO_TDAC, CH_TDAC_SET_DACA, -3.0, 0) == 0 && FileCode(state, "dac_a") == 22996;
    reset(NULL, NULL);
    Unload();
    failed += !ok;
  }
  return Report("dlclose without a reset", tries, failed);
}

static size_t HeapInUse(void) {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

/* The heap that dlopen, an open in memory, a reset and dlclose leave behind, per cycle. */
static int UnloadCycles(int cycles) {
  Load();
  Unload(); /* what the loader keeps once, after the first load */
  size_t before = HeapInUse();
  for (int n = 0; n < cycles; ++n) {
    int32_t handle = 0;
    Load();
    OpenConfigured(&handle);
    put(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.0, 0);
    Unload();
  }
  size_t after = HeapInUse();
  double perCycle = (double)(after > before ? after - before : 0) / cycles;
  printf("dlopen/dlclose: %d cycles, heap %zu -> %zu bytes, %.1f bytes per cycle\n", cycles, before,
         after, perCycle);
  /* Without the runtime's reserve given back, each cycle kept 72 KB. */
  return perCycle < 1024 ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: life_cases LIBRARY CASE FOLDER [TRIES [SECONDS]]\n");
    return 2;
  }
  library = argv[1];
  const char *which = argv[2], *folder = argv[3];
  int n = argc > 4 ? atoi(argv[4]) : 20;
  if (argc > 5)
    childSeconds = atoi(argv[5]);
  setvbuf(stdout, NULL, _IONBF, 0);
  if (strcmp(which, "open-once") == 0) {
    int32_t handle = 0;
    Load();
    return reset(folder, NULL) == 0 && OpenConfigured(&handle) == 0 ? 0 : 1;
  }
  if (strcmp(which, "unload") == 0)
    return UnloadWithoutReset(folder, n, argv[0]);
  if (strcmp(which, "cycles") == 0)
    return UnloadCycles(n);
  Load();
  if (strcmp(which, "chdir") == 0)
    return RelativeThenChdir(folder, n);
  if (strcmp(which, "fork-busy") == 0)
    return ForkDuringRequest(folder, n);
  if (strcmp(which, "fork-open") == 0)
    return ForkAfterOpen(folder, n);
  fprintf(stderr, "unknown case %s\n", which);
  return 2;
}
