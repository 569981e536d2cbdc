// Placeholder until the controller program lands.
#include "velmora_plc.h"
// Satisfies the runtime's C interface with empty bodies, so initialising or running this program
// changes no state, and its globals keep their static initial values.
struct PROGRAMZANDRIX { int unused; };
extern "C" {
// Base scan period in nanoseconds: 50000000 / 1000000 = 50 ms. It stays writable because the scan
// benchmark sets an hour before calling startPLC.
PLC_API uint64_t common_ticktime__ = 50000000ULL;
PLC_API uint32_t greatest_tick_count__;
PLC_API IEC_BOOL TASK0;
PLC_API PROGRAMZANDRIX RES0__INSTANCE0;
PLC_API void config_init__(void) {}
PLC_API void config_run__(uint32_t) {}
PLC_API void RES0_init__(void) {}
PLC_API void RES0_run__(uint32_t) {}
PLC_API void PROGRAMZANDRIX_init__(PROGRAMZANDRIX *, IEC_BOOL) {}
PLC_API void PROGRAMZANDRIX_body__(PROGRAMZANDRIX *) {}
}
