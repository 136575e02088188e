/* Control of the simulated driver from inside a program, for a test: reset it between cases,
 * and look inside it afterwards. Plain C and C++; the simulated driver alone has these
 * functions (the vendor's driver does not). Same calling convention as the driver's four
 * functions. Every function is safe to call from any thread: each waits for a request under way
 * in another thread to finish, and sees the module as that request left it. */
#ifndef LJTDAC_SIM_H
#define LJTDAC_SIM_H

#include <stdint.h>

#include "labjackud.h" /* LJ_STDCALL and the result codes */

/* What this header declares: 1, LjtdacSimReset alone; 2, the settings reset, the look inside
 * and the journal. A program built against version 2 needs a library of version 2 or later. */
#define LJTDAC_SIM_VERSION 2

/* How many requests the journal holds: the last ones served since the reset. */
#define LJTDAC_SIM_JOURNAL_SIZE 65536

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the simulated device as the end of the process would, and sets up the next one.
 *
 * A request under way in another thread finishes first, and so does its save. The module's
 * lock file is then released, so that another program may open the module, and every handle
 * handed out so far is refused from then on (SIM_INVALID_HANDLE), before any fault is looked
 * up. No handle is handed out twice: after 2^31 - 1 resets in one process every open returns
 * SIM_NO_DEVICE. A child forked after an open gets SIM_FORKED for every request and open
 * until its own reset; unloading the library (dlclose, FreeLibrary) releases the module as
 * the end of the process does. The next OpenLabJack takes
 * statePath and faults as it would take LJTDAC_SIM_STATE and LJTDAC_SIM_FAULTS; from the first
 * reset on, those variables are no longer read. NULL and "" both mean: the module in memory,
 * from the factory, and no faults. The request counts of "NAME#K" faults start again at 1, and
 * the journal starts empty. No trace is written, and saves are durable.
 *
 * A fault list that does not parse gets the same text (ErrorToString) as the variable would,
 * and then nothing changes: an open device stays open with its module and faults. A bad
 * statePath is reported by the next OpenLabJack, as the variable's would be.
 *
 * @param statePath  as LJTDAC_SIM_STATE; NULL or "": the module in memory, from the factory
 * @param faults     as LJTDAC_SIM_FAULTS; NULL or "": no faults
 * @return 0; SIM_BAD_FAULT_LIST for a fault list that does not parse, and then nothing changes
 * @threads  waits for a request under way in another thread, and its save; safe from any
 *           thread. */
int32_t LJ_STDCALL LjtdacSimReset(const char *statePath, const char *faults);

/* Every setting that the environment can give the simulator, for LjtdacSimResetWith. */
typedef struct LjtdacSimSettings {
  uint32_t size;         /* sizeof (LjtdacSimSettings), set by the caller */
  const char *statePath; /* as LJTDAC_SIM_STATE; NULL or "": the module in memory */
  const char *faults;    /* as LJTDAC_SIM_FAULTS; NULL or "": no faults */
  const char *tracePath; /* as LJTDAC_SIM_TRACE; NULL or "": no trace */
  int32_t durable;       /* as LJTDAC_SIM_DURABLE: 1, each save flushed to disk; 0, not:
                            it survives a crash of the program, not of the machine */
} LjtdacSimSettings;

/* As LjtdacSimReset, with every setting.
 *
 * A bad statePath or tracePath is reported by the next OpenLabJack. The trace file is made new
 * at the next OpenLabJack, and holds the calls from that one on; one that is there already is
 * left as it was, and that open fails with SIM_TRACE_NOT_WRITTEN, as does one that cannot be
 * made. A line that cannot be written later ends the trace at its last whole line, and the
 * request that it was for (served all the same) returns SIM_TRACE_NOT_WRITTEN.
 *
 * @param settings  every setting, its size set by the caller
 * @return 0; SIM_MISSING_POINTER for a NULL settings; SIM_STRUCT_TOO_SMALL for a size below
 *         this first version's; SIM_BAD_FAULT_LIST for a fault list that does not parse, and
 *         SIM_BAD_SETTING for a durable other than 0 or 1, with their texts (ErrorToString).
 *         On any failure nothing changes.
 * @threads  waits for a request under way in another thread, and its save; safe from any
 *           thread. */
int32_t LJ_STDCALL LjtdacSimResetWith(const LjtdacSimSettings *settings);

/* The module as the open device holds it: what a test asserts at the end of its program. */
typedef struct LjtdacSimModule {
  uint32_t size;         /* sizeof (LjtdacSimModule), set by the caller */
  int32_t open;          /* 1 while a device is open, else 0 */
  uint16_t dacCode[2];   /* DACA, DACB: the codes that the module holds */
  double dacVolts[2];    /* the volts last asked for since the reset, by a request that reached
                            the module (one refused as out of range too); NaN if none */
  double calibration[4]; /* in the order that the calibration request fills */
  uint32_t serial;
  int32_t modulePin;     /* the pin that the module's clock line is wired to */
  int32_t configuredPin; /* the pin that the driver was told, -1 if not told */
  uint8_t userMem[64];
  uint64_t requests;     /* calls served since the reset, of all four functions */
  uint64_t journalFirst; /* the index of the oldest request that the journal still holds */
} LjtdacSimModule;

/* Copies the open device's module into *module.
 *
 * @param module  filled up to module->size bytes; a size larger than this version's has the
 *                rest set to zero
 * @return 0; SIM_MISSING_POINTER for a NULL module; SIM_STRUCT_TOO_SMALL for a size below this
 *         first version's (nothing written); SIM_NOT_OPEN when no device is open since the
 *         reset: then open is 0, requests and journalFirst are filled, and every other field
 *         is zero
 * @threads  waits for a request under way in another thread, and sees the module as that
 *           request left it; safe from any thread. */
int32_t LJ_STDCALL LjtdacSimGetModule(LjtdacSimModule *module);

/* One request as the simulator served it, for the journal. */
typedef struct LjtdacSimRequest {
  uint32_t size;            /* sizeof (LjtdacSimRequest), set by the caller */
  int32_t function;         /* 1 OpenLabJack, 2 ePut, 3 eGet, 4 ErrorToString */
  int32_t ioType, channel;  /* OpenLabJack: the device type and the connection type */
  double valueIn, valueOut; /* NaN where the call passed or got none (ePut's valueOut, eGet
                               without a value pointer, ErrorToString); OpenLabJack: valueOut
                               is the handle written, NaN if none */
  int32_t code;     /* the code returned; ErrorToString: the code whose text was asked for */
  int32_t injected; /* 1 if a fault replaced the request */
  uint8_t before[64], after[64]; /* an array request's bytes (the first 32 for the calibration) */
  int32_t handle;                /* ePut and eGet: the handle passed; else 0 */
  int32_t arrayBytes; /* how many bytes of before and after the request moved: 0, 32 or 64 */
  uint32_t delayMs;   /* how long a fault held the request back */
} LjtdacSimRequest;

/* How many calls of the four functions were served since the reset.
 *
 * @return the count, the journal's entries that fell out included; never fails
 * @threads  waits for a request under way in another thread, and counts it; safe from any
 *           thread. */
uint64_t LJ_STDCALL LjtdacSimRequestCount(void);

/* Copies one request of the journal into *request.
 *
 * @param index    the request's number: 0 is the first since the reset
 * @param request  filled up to request->size bytes, as LjtdacSimGetModule fills its struct
 * @return 0; SIM_MISSING_POINTER for a NULL request; SIM_STRUCT_TOO_SMALL as above;
 *         SIM_NOT_IN_JOURNAL for an index below LjtdacSimModule's journalFirst (it fell out:
 *         the journal holds the last LJTDAC_SIM_JOURNAL_SIZE) or at LjtdacSimRequestCount()
 *         or above
 * @threads  waits for a request under way in another thread; safe from any thread. */
int32_t LJ_STDCALL LjtdacSimGetRequest(uint64_t index, LjtdacSimRequest *request);

#ifdef __cplusplus
}
#endif

#endif /* LJTDAC_SIM_H */
