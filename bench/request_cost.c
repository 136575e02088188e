/* The cost of one request through the shared library, as a user's program pays it: in memory
 * from one thread and from two, and with a state file, where each request that changes the
 * module saves it and a read saves nothing (the saves are counted: each one puts a new file
 * in the state file's place). A change is measured with the durable save and with the fast one
 * (LJTDAC_SIM_DURABLE=0), whose goal is a tenth of the durable one or less. Each figure is the median of interleaved rounds, so that drift
 * on a shared machine lands on every case alike.
 *
 *   build/default/bench/ljtdac-request-cost [ROUNDS] */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <ljtdac/labjackud.h>
#include <ljtdac/sim.h>

enum { kMemoryRequests = 200000, kFileRequests = 300, kMaxRounds = 99 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

static int32_t OpenFresh(const char *state, int durable) {
  LjtdacSimSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.size = sizeof settings;
  settings.statePath = state;
  settings.durable = durable;
  int32_t handle = 0;
  if (LjtdacSimResetWith(&settings) != 0 ||
      OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle) != 0 ||
      ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0) != 0) {
    fprintf(stderr, "cannot open the simulated device\n");
    exit(1);
  }
  return handle;
}

static void Must(int32_t code) {
  if (code != 0) {
    fprintf(stderr, "a request failed with %ld\n", (long)code);
    exit(1);
  }
}

static void *Reads(void *arg) {
  const int32_t handle = *(const int32_t *)arg;
  double serial;
  for (int i = 0; i < kMemoryRequests; ++i)
    Must(eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0));
  return NULL;
}

/* Microseconds per request. */
static double InMemoryOneThread(void) {
  int32_t handle = OpenFresh(NULL, 1);
  const double start = Now();
  Reads(&handle);
  return (Now() - start) / kMemoryRequests * 1e6;
}

/* Microseconds per request, over both threads' requests: the lock serves one at a time. */
static double InMemoryTwoThreads(void) {
  int32_t handle = OpenFresh(NULL, 1);
  pthread_t other;
  const double start = Now();
  if (pthread_create(&other, NULL, Reads, &handle) != 0)
    exit(1);
  Reads(&handle);
  pthread_join(other, NULL);
  return (Now() - start) / (2.0 * kMemoryRequests) * 1e6;
}

static ino_t FileId(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

/* Microseconds per request with a state file, its saves durable or not; *saves gets the saves
 * per request. */
static double WithStateFile(const char *path, int change, int durable, double *saves) {
  int32_t handle = OpenFresh(path, durable);
  int replaced = 0;
  double busy = 0;
  for (int i = 0; i < kFileRequests; ++i) {
    const ino_t before = FileId(path);
    double serial;
    const double start = Now();
    Must(change ? ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, (i % 2) ? 1.0 : 2.0, 0)
                : eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0));
    busy += Now() - start;
    replaced += FileId(path) != before;
  }
  *saves = (double)replaced / kFileRequests;
  return busy / kFileRequests * 1e6;
}

static int Ascending(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double Median(double *values, int n) {
  qsort(values, n, sizeof *values, Ascending);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 9;
  if (rounds < 1 || rounds > kMaxRounds) {
    fprintf(stderr, "usage: %s [ROUNDS, 1 to %d]\n", argv[0], kMaxRounds);
    return 2;
  }
  char dir[] = "/tmp/ljtdac-request-cost-XXXXXX";
  if (mkdtemp(dir) == NULL)
    return 1;
  char path[sizeof dir + 16];
  snprintf(path, sizeof path, "%s/module.state", dir);

  double one[kMaxRounds], two[kMaxRounds], change[kMaxRounds], fast[kMaxRounds],
      read[kMaxRounds];
  double changeSaves = 0, fastSaves = 0, readSaves = 0;
  for (int r = 0; r < rounds; ++r) {
    one[r] = InMemoryOneThread();
    two[r] = InMemoryTwoThreads();
    change[r] = WithStateFile(path, 1, 1, &changeSaves);
    fast[r] = WithStateFile(path, 1, 0, &fastSaves);
    read[r] = WithStateFile(path, 0, 1, &readSaves);
  }
  LjtdacSimReset(NULL, NULL); /* releases the lock file, so that the folder can go */
  char lock[sizeof path + 8];
  snprintf(lock, sizeof lock, "%s.lock", path);
  unlink(path);
  unlink(lock);
  rmdir(dir);

  printf("one request through libljtdac-sim.so.1, median of %d interleaved rounds:\n", rounds);
  printf("  in memory, one thread     %8.3f us  (serial number read)\n", Median(one, rounds));
  printf("  in memory, two threads    %8.3f us  (per request, both threads' together)\n",
         Median(two, rounds));
  const double durableChange = Median(change, rounds), fastChange = Median(fast, rounds);
  printf("  state file, DACA change   %8.3f us  %.2f saves per request\n", durableChange,
         changeSaves);
  printf("  the same, fast saves      %8.3f us  %.2f saves per request (LJTDAC_SIM_DURABLE=0)\n",
         fastChange, fastSaves);
  printf("  state file, read          %8.3f us  %.2f saves per request\n", Median(read, rounds),
         readSaves);
  const double ratio = fastChange / durableChange;
  printf("fast save / durable save: %.3f (goal: 0.100 or less)%s\n", ratio,
         ratio <= 0.1 ? "" : "  MISSED");
  return ratio <= 0.1 ? 0 : 3;
}
