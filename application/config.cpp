// The configuration Config0: the module's base period, the wrap modulus of the
// scan counter, and the two entry points through which the runtime kernel
// reaches the application.
#include "velmora_plc.h"

extern "C" {

// Base period in nanoseconds (50 ms); the only task runs once every period.
PLC_API uint64_t common_ticktime__ = 50000000ULL;
// Wrap modulus of the scan counter; 0 means the counter never wraps.
PLC_API uint32_t greatest_tick_count__ = 0;

PLC_API void config_init__(void) { RES0_init__(); }

PLC_API void config_run__(uint32_t tick) { RES0_run__(tick); }

}  // extern "C"
