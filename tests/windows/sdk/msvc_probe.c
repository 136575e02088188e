/* A program as MSVC builds it (clang for the MSVC target, lld-link, no C runtime): linked
 * against sdk\lib\labjackud.lib alone, it resets and opens the simulated device and ends with
 * status 0 only when the serial number came back. */
#include <ljtdac/labjackud.h>
#include <ljtdac/sim.h>
void __stdcall ExitProcess(unsigned code);
/* The compiler's mark that floating point is used, which the C runtime would define. */
int _fltused = 0x9875;
int probe(void) {
  int32_t handle = 0;
  double serial = 0;
  if (LjtdacSimReset(0, 0) != 0 ||
      OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle) != 0)
    ExitProcess(1);
  if (ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0) != 0 ||
      eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0) != 0 || serial != 53000123.0)
    ExitProcess(2);
  ExitProcess(0);
  return 0;
}
