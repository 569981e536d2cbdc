// The variable descriptor table of this application, built from the debug
// variable list: one value-cell entry per line, pointing into RES0__INSTANCE0.
#include <type_traits>

#include "application/program.h"
#include "debugger/descriptor.h"

namespace {

// Each line's index must be its position, so that the list and the table
// cannot drift apart.
constexpr int kListedIndex[] = {
#define PLC_DEBUG_VAR(index, name, path, type) index,
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR
};
static_assert(std::size(kListedIndex) == PLC_DEBUG_VARIABLE_COUNT);
constexpr bool indexes_in_order() {
    for (int i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i)
        if (kListedIndex[i] != i) return false;
    return true;
}
static_assert(indexes_in_order());

// The type named on each line must be the type of the cell's value.
#define PLC_DEBUG_VAR(index, name, path, type) \
    static_assert(std::is_same_v<decltype(RES0__INSTANCE0.path.value), IEC_##type>, name);
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR

}  // namespace

extern "C" const dbgvardsc_t dbgvardsc[PLC_DEBUG_VARIABLE_COUNT] = {
#define PLC_DEBUG_VAR(index, name, path, type) {&RES0__INSTANCE0.path, plc::kValueCellBase + plc::k##type},
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR
};
