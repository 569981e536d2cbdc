// A small application for testing plc_host against a module that posts
// Python requests. It takes the place of the controller: the same runtime,
// debugger and Python bridge, with a program of one PYTHON_EVAL instance whose
// REQ and COMMAND the host forces, and cells that report what the application
// saw of PLC_ID and the base period at its start.
#include <cstring>

#include "debugger/descriptor.h"
#include "python_bridge/eval_record.h"
#include "runtime/cell.h"

struct PROGRAMZANDRIX {
    PYTHON_EVAL PY;
    plc::Cell<IEC_STRING> BUILD_ID;
    plc::Cell<IEC_ULINT> PERIOD_NS;
    plc::Cell<IEC_REAL> V_REAL;
    plc::Cell<IEC_LREAL> V_LREAL;
    plc::Cell<IEC_SINT> V_SINT;
    plc::Cell<IEC_INT> V_INT;
    plc::Cell<IEC_DINT> V_DINT;
    plc::Cell<IEC_LINT> V_LINT;
    plc::Cell<IEC_USINT> V_USINT;
    plc::Cell<IEC_UINT> V_UINT;
    plc::Cell<IEC_UDINT> V_UDINT;
    plc::Cell<IEC_ULINT> V_ULINT;
    plc::Cell<IEC_TIME> V_TIME;
    plc::Cell<IEC_BYTE> V_BYTE;
    plc::Cell<IEC_WORD> V_WORD;
    plc::Cell<IEC_DWORD> V_DWORD;
    plc::Cell<IEC_LWORD> V_LWORD;
    plc::Cell<IEC_BOOL> V_BOOL;
    plc::Cell<IEC_STRING> V_STRING;
};

extern "C" {

PLC_API uint64_t common_ticktime__ = 50000000ULL;
PLC_API uint32_t greatest_tick_count__ = 0;
PLC_API IEC_BOOL TASK0;
PLC_API PROGRAMZANDRIX RES0__INSTANCE0;

PLC_API void PROGRAMZANDRIX_init__(PROGRAMZANDRIX *p, IEC_BOOL retain) {
    PYTHON_EVAL_init__(&p->PY, retain);
    IEC_STRING id = plc::empty_string();
    if (PLC_ID) {
        const size_t n = std::min<size_t>(std::strlen(PLC_ID), IEC_STR_LEN);
        id.len = static_cast<uint8_t>(n);
        std::memcpy(id.body, PLC_ID, n);
    }
    plc::init(p->BUILD_ID, id, retain);
    plc::init(p->PERIOD_NS, IEC_ULINT{common_ticktime__}, retain);
}

PLC_API void PROGRAMZANDRIX_body__(PROGRAMZANDRIX *p) { PYTHON_EVAL_body__(&p->PY); }

PLC_API void RES0_init__(void) {
    TASK0 = 0;
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 0);
}

PLC_API void RES0_run__(uint32_t) {
    TASK0 = 1;
    PROGRAMZANDRIX_body__(&RES0__INSTANCE0);
}

PLC_API void config_init__(void) { RES0_init__(); }
PLC_API void config_run__(uint32_t tick) { RES0_run__(tick); }

}  // extern "C"

namespace {
constexpr int kListed[] = {
#define PLC_DEBUG_VAR(index, name, path, type) index,
#include "tests/host/pyeval/debug_vars.def"
#undef PLC_DEBUG_VAR
};
constexpr size_t kFree = PLC_DEBUG_VARIABLE_COUNT - std::size(kListed);
static_assert(kFree == 88, "the empty entries below fill the table to its 112 entries");
}  // namespace

// The listed entries, then empty ones (code 60), which every walk skips.
// clang-format off
#define PLC_EMPTY {nullptr, plc::kEmptyEntry}
// clang-format on
#define PLC_EMPTY8 PLC_EMPTY, PLC_EMPTY, PLC_EMPTY, PLC_EMPTY, PLC_EMPTY, PLC_EMPTY, PLC_EMPTY, PLC_EMPTY
extern "C" const dbgvardsc_t dbgvardsc[PLC_DEBUG_VARIABLE_COUNT] = {
#define PLC_DEBUG_VAR(index, name, path, type) {&RES0__INSTANCE0.path, plc::kValueCellBase + plc::k##type},
#include "tests/host/pyeval/debug_vars.def"
#undef PLC_DEBUG_VAR
    // clang-format off
    PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8,
    PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8, PLC_EMPTY8,
    // clang-format on
};
