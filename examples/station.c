/* A user's station program, for test_station.py: sets DACA to 2.5 V and DACB to 0 V, reads the
 * module's serial number and calibration, and writes a 64-byte block that names the station,
 * then reads it back. It includes the driver's header alone, so it builds against the vendor's
 * driver as well as the simulated one.
 *
 * As a shared object that a test loads beside the simulator's library (station_run):
 *   cc -shared -fPIC station.c $(pkg-config --cflags --libs ljtdac-sim) -o libstation.so
 * As a program (station [ID]; exit status 0, or 1 after a failed request):
 *   cc -DSTATION_MAIN station.c $(pkg-config --cflags --libs ljtdac-sim) -o station */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <ljtdac/labjackud.h>

/* station_run's result when the block read back is not the one written. */
#define STATION_READ_BACK_DIFFERS (-1)

/* The station's block: "station ID", zero-filled to the user memory's 64 bytes. */
void station_block(const char *id, uint8_t block[USER_MEM_SIZE]) {
  memset(block, 0, USER_MEM_SIZE);
  snprintf((char *)block, USER_MEM_SIZE, "station %s", id);
}

/* Returns 0, or the code of the first request that failed, or STATION_READ_BACK_DIFFERS.
 * serial and cal, when not NULL, get what the module gave. */
int32_t station_run(const char *id, double *serial, double cal[CAL_CONSTANTS]) {
  int32_t handle = 0;
  int32_t code = OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
  if (code == 0)
    code = ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0);
  if (code == 0)
    code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 2.5, 0);
  if (code == 0)
    code = ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, 0.0, 0);
  double number = 0, constants[CAL_CONSTANTS] = {0};
  if (code == 0)
    code = eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &number, 0);
  if (code == 0)
    code = eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, NULL, (intptr_t)constants);
  if (code != 0)
    return code;
  if (serial)
    *serial = number;
  if (cal)
    memcpy(cal, constants, sizeof constants);

  uint8_t written[USER_MEM_SIZE], read[USER_MEM_SIZE];
  station_block(id, written);
  code = ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0, (intptr_t)written);
  if (code == 0)
    code = eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, NULL, (intptr_t)read);
  if (code != 0)
    return code;
  return memcmp(written, read, USER_MEM_SIZE) == 0 ? 0 : STATION_READ_BACK_DIFFERS;
}

#ifdef STATION_MAIN
int main(int argc, char **argv) {
  const char *id = argc > 1 ? argv[1] : "A1";
  double serial = 0, cal[CAL_CONSTANTS];
  const int32_t code = station_run(id, &serial, cal);
  if (code == STATION_READ_BACK_DIFFERS) {
    printf("station %s: the block read back differs from the one written\n", id);
    return 1;
  }
  if (code != 0) {
    char text[ERROR_TEXT_SIZE];
    ErrorToString(code, text);
    printf("station %s: error %ld: %s\n", id, (long)code, text);
    return 1;
  }
  printf("station %s: module %.0f, DACA 2.5 V, DACB 0 V, block written and read back\n", id,
         serial);
  return 0;
}
#endif
