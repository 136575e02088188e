/* Control of the simulated driver from inside a program, for a test that runs several cases in
 * one process. Plain C and C++; the simulated driver alone has this function (the vendor's
 * driver does not). Same calling convention as the driver's four functions. */
#ifndef LJTDAC_SIM_H
#define LJTDAC_SIM_H

#include <stdint.h>

#include "labjackud.h" /* LJ_STDCALL and the result codes */

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the simulated device as the end of the process would, and sets up the next one.
 *
 * A request under way in another thread finishes first, and so does its save. The module's
 * lock file is then released, so that another program may open the module, and every handle
 * handed out so far is refused from then on (SIM_INVALID_HANDLE). The next OpenLabJack takes
 * statePath and faults as it would take LJTDAC_SIM_STATE and LJTDAC_SIM_FAULTS; from the first
 * reset on, those variables are no longer read. NULL and "" both mean: the module in memory,
 * from the factory, and no faults. The request counts of "NAME#K" faults start again at 1.
 *
 * Returns 0; or, for a fault list that does not parse, SIM_BAD_FAULT_LIST with the same text
 * (ErrorToString) as the variable would get, and then nothing changes: an open device stays
 * open with its module and faults. A bad statePath is reported by the next OpenLabJack, as
 * the variable's would be. */
int32_t LJ_STDCALL LjtdacSimReset(const char *statePath, const char *faults);

#ifdef __cplusplus
}
#endif

#endif /* LJTDAC_SIM_H */
