// The resource RES0: the task flag TASK0 and the program instance INSTANCE0,
// which the task runs at every base period.
#include "application/program.h"
#include "runtime/cell.h"

extern "C" {

// FALSE after initialisation, TRUE from the first scan on. A host may read it
// while the scan thread writes it, hence the relaxed atomic accesses.
PLC_API IEC_BOOL TASK0;
PLC_API PROGRAMZANDRIX RES0__INSTANCE0;

PLC_API void RES0_init__(void) {
    plc::relaxed_store(TASK0, IEC_BOOL{0});
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 0);
}

// The task is due at every scan, so the tick is not consulted.
PLC_API void RES0_run__(uint32_t /*tick*/) {
    plc::relaxed_store(TASK0, IEC_BOOL{1});
    PROGRAMZANDRIX_body__(&RES0__INSTANCE0);
}

}  // extern "C"
