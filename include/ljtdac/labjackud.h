/* The LabJack driver's four functions as ljtdac, its simulated driver and its recorder call
 * them, the request constants they take, and every result code that one of them may return.
 * Plain C and C++. On Windows the functions come from labjackud.dll (the vendor's, or one of
 * ours); elsewhere the simulated driver provides them. */
#ifndef LJTDAC_LABJACKUD_H
#define LJTDAC_LABJACKUD_H

#include <stdint.h>

/* The driver's calling convention: __stdcall, which changes code only on 32-bit Windows,
 * where a caller that assumes the default (cdecl) corrupts its stack at every call. */
#if defined(_WIN32)
#define LJ_STDCALL __stdcall
#else
#define LJ_STDCALL
#endif

enum {
  LJ_DEVICE_TYPE = 6,    /* the device the module hangs on */
  LJ_CONNECTION_USB = 1, /* connection type of OpenLabJack */

  IO_CONFIG_WRITE = 1000, /* IO type of a driver configuration write */
  IO_TDAC = 506,          /* IO type of a request to the DAC module */

  CH_TDAC_CLOCK_PIN = 5119,      /* device pin of the module's clock line */
  CH_TDAC_SERIAL_NUMBER = 5120,  /* module serial number */
  CH_TDAC_READ_USER_MEM = 5121,  /* read the module's user memory */
  CH_TDAC_WRITE_USER_MEM = 5122, /* write the module's user memory */
  CH_TDAC_READ_CAL = 5123,       /* read the four calibration constants */
  CH_TDAC_SET_DACA = 5125,       /* set DACA, value in volts */
  CH_TDAC_SET_DACB = 5126,       /* set DACB, value in volts */

  USER_MEM_SIZE = 64,    /* bytes of the module's user memory */
  CAL_CONSTANTS = 4,     /* doubles: DACA slope, DACA offset, DACB slope, DACB offset */
  ERROR_TEXT_SIZE = 256, /* size of the buffer that ErrorToString fills */
};

/* Result codes. 0 is success; 1 to 1000 (and any negative code) is a failed request that
 * leaves the device usable; a code above FATAL_CODE_THRESHOLD means the device cannot be used.
 * 1 to 1099 are the driver's own (the simulated driver uses those below); 1100 to 1199 are the
 * Windows program's, when labjackud.dll itself cannot be used. */
enum {
  FATAL_CODE_THRESHOLD = 1000, /* codes above this end a run; 1000 itself does not */

  SIM_OK = 0,                   /* the request was carried out */
  SIM_INVALID_CHANNEL = 2,      /* the channel is not one of the IO type's */
  SIM_INVALID_IO_TYPE = 3,      /* the driver has no such IO type */
  SIM_OUT_OF_RANGE = 4,         /* the value, or the DAC code it gives, is out of range */
  SIM_MISSING_POINTER = 6,      /* the request needs a value pointer or array address */
  SIM_NO_MODULE_ANSWER = 40,    /* the module is wired to another clock pin than configured */
  SIM_NO_DEVICE = 1001,         /* no device of that type on that connection and address */
  SIM_INVALID_HANDLE = 1002,    /* the handle is not that of the open device */
  SIM_STATE_UNREADABLE = 1003,  /* the state file is missing its parts, malformed or unreadable */
  SIM_STATE_NOT_SAVED = 1004,   /* the module's new state could not be written to its file */
  SIM_DEVICE_IN_USE = 1005,     /* another process holds the device */
  SIM_BAD_FAULT_LIST = 1006,    /* LJTDAC_SIM_FAULTS cannot be parsed */
  SIM_NOT_OPEN = 1007,          /* no device is open: there is no module to look at */
  SIM_NOT_IN_JOURNAL = 1008,    /* that request fell out of the journal, or was never served */
  SIM_STRUCT_TOO_SMALL = 1009,  /* a struct's size is smaller than its first version's */
  SIM_FORKED = 1010,            /* the device is the parent process's, not this child's */
  SIM_BAD_SETTING = 1011,       /* LJTDAC_SIM_DURABLE (or a reset's setting) has no meaning */
  SIM_TRACE_NOT_WRITTEN = 1012, /* the simulator's trace file could not be written */

  BINDING_DLL_NOT_LOADED = 1100,   /* labjackud.dll was not found or would not load */
  BINDING_FUNCTION_MISSING = 1101, /* labjackud.dll lacks one of the four functions */
  BINDING_ADDRESS_TOO_WIDE =
      1102, /* an array address that the driver's 32-bit extra would change */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the device. Returns 0 and writes the handle to *handle; or a result code, *handle left
 * as it was. */
int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle);

/* One write request. Returns 0, or a result code. An array request (the user memory's
 * CH_TDAC_WRITE_USER_MEM: USER_MEM_SIZE bytes) passes the array's address in extra, which is
 * pointer-wide (intptr_t) so that it holds an address whole: a 64-bit caller that declares it
 * as a 32-bit long hands the driver half an address. */
int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra);

/* One read request: the result goes to *value, or for an array request to the array at extra
 * (CH_TDAC_READ_CAL: CAL_CONSTANTS doubles; CH_TDAC_READ_USER_MEM: USER_MEM_SIZE bytes).
 * Returns 0, or a result code. */
int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra);

/* Writes the driver's zero-terminated text for code into text, which holds ERROR_TEXT_SIZE
 * bytes. Has no result. */
void LJ_STDCALL ErrorToString(int32_t code, char *text);

#ifdef __cplusplus
}
#endif

#endif /* LJTDAC_LABJACKUD_H */
