/* A user's own bench program against the simulated driver: opens the device, sets both
 * outputs, reads the calibration and the serial number, writes the user memory and reads it
 * back, then looks inside the simulated module to check what the run left there and the order
 * of its requests, has the simulator inject one fault and reports it as the real driver's would
 * be. Builds against the real driver too, without the simulator's steps (-DWITHOUT_SIM).
 *
 * Linux:   cc bench.c $(pkg-config --cflags --libs ljtdac-sim) -o bench
 * Windows: x86_64-w64-mingw32-gcc bench.c -Isdk/include -Lsdk/lib -llabjackud -o bench.exe */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <ljtdac/labjackud.h>
#ifndef WITHOUT_SIM
#include <ljtdac/sim.h>
#endif

static int Failed(const char *what, int32_t code) {
  char text[ERROR_TEXT_SIZE];
  ErrorToString(code, text);
  printf("%s: error %ld: %s\n", what, (long)code, text);
  return 1;
}

#ifndef WITHOUT_SIM
/* The code that a DAC holds for volts: volts times slope plus offset, rounded to the nearest
 * code (the codes here are positive). */
static uint16_t DacCode(double volts, double slope, double offset) {
  return (uint16_t)(volts * slope + offset + 0.5);
}

/* The requests this program made, in order: (function, channel); 1 OpenLabJack, 2 ePut,
 * 3 eGet. An open's channel is its connection type. */
static const int32_t kRequests[][2] = {
    {1, LJ_CONNECTION_USB},      {2, CH_TDAC_CLOCK_PIN},     {2, CH_TDAC_SET_DACA},
    {2, CH_TDAC_SET_DACB},       {3, CH_TDAC_READ_CAL},      {3, CH_TDAC_SERIAL_NUMBER},
    {2, CH_TDAC_WRITE_USER_MEM}, {3, CH_TDAC_READ_USER_MEM},
};

/* What the run left in the module, seen from inside the simulator rather than through the
 * driver's answers: a request that claimed success and did nothing shows here. */
static int CheckModule(const double cal[CAL_CONSTANTS], const uint8_t written[USER_MEM_SIZE]) {
  LjtdacSimModule module = {.size = sizeof module};
  int32_t code = LjtdacSimGetModule(&module);
  if (code != 0)
    return Failed("look inside", code);
  const uint16_t daca = DacCode(1.25, cal[0], cal[1]), dacb = DacCode(-2.5, cal[2], cal[3]);
  if (module.dacCode[0] != daca || module.dacCode[1] != dacb) {
    printf("look inside: DAC codes %u and %u, expected %u and %u\n", module.dacCode[0],
           module.dacCode[1], daca, dacb);
    return 1;
  }
  if (memcmp(module.userMem, written, USER_MEM_SIZE) != 0) {
    printf("look inside: the user memory is not the block written\n");
    return 1;
  }
  const uint64_t count = sizeof kRequests / sizeof kRequests[0];
  if (LjtdacSimRequestCount() != count) {
    printf("look inside: %llu requests, expected %llu\n",
           (unsigned long long)LjtdacSimRequestCount(), (unsigned long long)count);
    return 1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    LjtdacSimRequest request = {.size = sizeof request};
    code = LjtdacSimGetRequest(i, &request);
    if (code != 0)
      return Failed("journal", code);
    if (request.function != kRequests[i][0] || request.channel != kRequests[i][1] ||
        request.code != 0) {
      printf("journal: request %llu is function %ld channel %ld (code %ld)\n",
             (unsigned long long)i, (long)request.function, (long)request.channel,
             (long)request.code);
      return 1;
    }
  }
  return 0;
}
#endif

int main(void) {
  int32_t handle = 0;
  int32_t code = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
  if (code != 0)
    return Failed("open", code);
  /* The module's clock line is on device pin 0 here. */
  code = ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
  if (code != 0)
    return Failed("clock pin", code);

  code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.25, 0);
  if (code == 0)
    code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, -2.5, 0);
  if (code != 0)
    return Failed("set outputs", code);
  printf("DACA 1.25 V, DACB -2.5 V\n");

  /* Array requests pass the array's address in the pointer-wide extra argument. */
  double cal[CAL_CONSTANTS];
  code = eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, NULL, (intptr_t)cal);
  if (code != 0)
    return Failed("calibration", code);
  printf("calibration %.4f %.4f %.4f %.4f\n", cal[0], cal[1], cal[2], cal[3]);

  double serial = 0;
  code = eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0);
  if (code != 0)
    return Failed("serial number", code);
  printf("serial number %.0f\n", serial);

  uint8_t written[USER_MEM_SIZE], read[USER_MEM_SIZE];
  for (int i = 0; i < USER_MEM_SIZE; ++i) written[i] = (uint8_t)(i * 7 + 3);
  code = ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, (intptr_t)written);
  if (code == 0)
    code = eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, NULL, (intptr_t)read);
  if (code != 0)
    return Failed("user memory", code);
  if (memcmp(written, read, sizeof read) != 0) {
    printf("user memory: read back differs\n");
    return 1;
  }
  printf("user memory: %d bytes read back as written\n", USER_MEM_SIZE);

#ifndef WITHOUT_SIM
  if (CheckModule(cal, written) != 0)
    return 1;

  /* A fresh module in memory, whose first serial number request fails as one to a module
   * that does not answer would. The old handle is refused from now on. */
  code = LjtdacSimReset(NULL, "serial#1=40");
  if (code != 0)
    return Failed("reset", code);
  code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 0.0, 0);
  printf("old handle after the reset: %ld\n", (long)code);
  code = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
  if (code != 0)
    return Failed("open after the reset", code);
  code = eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0);
  if (code == 0) {
    printf("injected fault: not returned\n");
    return 1;
  }
  char text[ERROR_TEXT_SIZE];
  ErrorToString(code, text);
  printf("injected fault: serial number request returned %ld (%s)\n", (long)code, text);
#endif
  printf("bench done\n");
  return 0;
}
