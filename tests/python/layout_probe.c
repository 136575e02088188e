/* The layout of sim.h's structs as the compiler lays them out, for check_layout.py: compiled
 * alone (-c), never run. Each struct gives its size, then each field's offset and size, in the
 * order of its declaration, into a section of its own that the check reads out of the object.
 */
#include <stddef.h>
#include <stdint.h>

#include "ljtdac/sim.h"

#define FIELD(type, field) (uint32_t) offsetof(type, field), (uint32_t)sizeof(((type *)0)->field)

__attribute__((used, section(".ljprobe"))) const uint32_t ljtdac_sim_layout[] = {
    (uint32_t)sizeof(LjtdacSimSettings),   FIELD(LjtdacSimSettings, size),
    FIELD(LjtdacSimSettings, statePath),   FIELD(LjtdacSimSettings, faults),
    FIELD(LjtdacSimSettings, tracePath),   FIELD(LjtdacSimSettings, durable),
    (uint32_t)sizeof(LjtdacSimModule),     FIELD(LjtdacSimModule, size),
    FIELD(LjtdacSimModule, open),          FIELD(LjtdacSimModule, dacCode),
    FIELD(LjtdacSimModule, dacVolts),      FIELD(LjtdacSimModule, calibration),
    FIELD(LjtdacSimModule, serial),        FIELD(LjtdacSimModule, modulePin),
    FIELD(LjtdacSimModule, configuredPin), FIELD(LjtdacSimModule, userMem),
    FIELD(LjtdacSimModule, requests),      FIELD(LjtdacSimModule, journalFirst),
    (uint32_t)sizeof(LjtdacSimRequest),    FIELD(LjtdacSimRequest, size),
    FIELD(LjtdacSimRequest, function),     FIELD(LjtdacSimRequest, ioType),
    FIELD(LjtdacSimRequest, channel),      FIELD(LjtdacSimRequest, valueIn),
    FIELD(LjtdacSimRequest, valueOut),     FIELD(LjtdacSimRequest, code),
    FIELD(LjtdacSimRequest, injected),     FIELD(LjtdacSimRequest, before),
    FIELD(LjtdacSimRequest, after),        FIELD(LjtdacSimRequest, handle),
    FIELD(LjtdacSimRequest, arrayBytes),   FIELD(LjtdacSimRequest, delayMs),
};
