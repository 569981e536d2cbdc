// Pins the size and layout of every cell and record that crosses the module's
// C interface, so that a change of compiler, target or packing cannot silently
// move a field a host relies on. Each fact is pinned once: here, except the
// controller program's own record, which the application pins beside its
// declaration (application/program_layout.cpp). The checks hold for both
// 32-bit and 64-bit builds.
//
// This unit belongs to the module's composition root, the one place that
// includes headers of every layer: it defines nothing, so it adds no
// dependency to the code, and keeping the pins of the shared records in one
// place lets a reader see the interface at once.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "debugger/descriptor.h"
#include "iec_library/logger.h"
#include "iec_library/ton.h"
#include "python_bridge/eval_record.h"
#include "runtime/abi_pin.h"
#include "runtime/cell.h"

namespace {

using plc::Cell;
using plc::PointerCell;

// The elementary values.
static_assert(sizeof(IEC_TIME) == 8 && alignof(IEC_TIME) == 4);
static_assert(offsetof(IEC_TIME, tv_sec) == 0 && offsetof(IEC_TIME, tv_nsec) == 4);
static_assert(sizeof(IEC_STRING) == 127 && alignof(IEC_STRING) == 1);
static_assert(offsetof(IEC_STRING, len) == 0 && offsetof(IEC_STRING, body) == 1);
static_assert(sizeof(IEC_BOOL) == 1 && sizeof(IEC_REAL) == 4 && sizeof(IEC_LREAL) == 8);

// For every elementary type: its value has the size of its type code, the
// flags byte of a value cell follows the value's last byte, and a pointer-cell
// record holds the location, then the flags byte, then the forced value where
// the record's natural layout puts it.
template <uint32_t Index>
constexpr bool cells_of_type_ok() {
    using T = typename plc::ValueType<Index>::type;
    static_assert(sizeof(T) == plc::kTypeSizes[Index], "value size differs from its type code's size");
    static_assert(offsetof(Cell<T>, flags) == sizeof(T), "the flags byte must follow the value");
    static_assert(offsetof(PointerCell<T>, location) == 0);
    static_assert(offsetof(PointerCell<T>, flags) == sizeof(void *));
    static_assert(offsetof(PointerCell<T>, forced) >= sizeof(void *) + 1);
    static_assert(offsetof(PointerCell<T>, forced) % alignof(T) == 0);
    return true;
}
template <uint32_t... I>
constexpr bool cells_of_every_type_ok(std::integer_sequence<uint32_t, I...>) {
    return (cells_of_type_ok<I>() && ...);
}
static_assert(cells_of_every_type_ok(std::make_integer_sequence<uint32_t, PLC_ELEMENTARY_TYPE_COUNT>{}));

// A value cell is padded to its value's alignment.
static_assert(sizeof(Cell<IEC_BOOL>) == 2 && alignof(Cell<IEC_BOOL>) == 1);
static_assert(sizeof(Cell<IEC_INT>) == 4 && alignof(Cell<IEC_INT>) == 2);
static_assert(sizeof(Cell<IEC_DINT>) == 8 && alignof(Cell<IEC_DINT>) == 4);
static_assert(sizeof(Cell<IEC_DWORD>) == 8 && alignof(Cell<IEC_DWORD>) == 4);
static_assert(sizeof(Cell<IEC_REAL>) == 8 && alignof(Cell<IEC_REAL>) == 4);
static_assert(sizeof(Cell<IEC_TIME>) == 12 && alignof(Cell<IEC_TIME>) == 4);
static_assert(sizeof(Cell<IEC_STRING>) == 128 && alignof(Cell<IEC_STRING>) == 1);

// The descriptor table's entry.
static_assert(offsetof(dbgvardsc_t, ptr) == 0);
static_assert(offsetof(dbgvardsc_t, type) == sizeof(void *));
static_assert(sizeof(dbgvardsc_t) == 2 * sizeof(void *));

// The retain store's record, exported as retain_info.
static_assert(offsetof(retain_info_t, retain_size) == 0);
static_assert(offsetof(retain_info_t, hash_size) == 4);
static_assert(offsetof(retain_info_t, hash) == 8);
static_assert(offsetof(retain_info_t, header_offset) == 8 + sizeof(void *));
static_assert(offsetof(retain_info_t, header_crc) == 12 + sizeof(void *));
static_assert(sizeof(retain_info_t) == (sizeof(void *) == 4 ? 20 : 24));

static_assert(sizeof(plc_critical_section_t) == (sizeof(void *) == 4 ? 24 : 40));
static_assert(sizeof(plc_handle_t) == sizeof(void *));

// Function block instances: application code embeds them and the host reaches
// their cells by address. No field is wider than 4 bytes or pointer-sized, so
// each layout is the same on 32-bit and 64-bit targets.
PLC_PIN(TON, EN, 0);
PLC_PIN(TON, ENO, 2);
PLC_PIN(TON, IN, 4);
PLC_PIN(TON, PT, 8);
PLC_PIN(TON, Q, 20);
PLC_PIN(TON, ET, 24);
PLC_PIN(TON, TIMER_PHASE, 36);
PLC_PIN(TON, IN_MEMORY, 38);
PLC_PIN(TON, SCAN_NOW, 40);
PLC_PIN(TON, START_STAMP, 52);
static_assert(sizeof(TON) == 64 && alignof(TON) == 4);

PLC_PIN(LOGGER, EN, 0);
PLC_PIN(LOGGER, ENO, 2);
PLC_PIN(LOGGER, REQ, 4);
PLC_PIN(LOGGER, MESSAGE, 6);
PLC_PIN(LOGGER, SEVERITY, 136);
PLC_PIN(LOGGER, REQ_MEMORY, 144);
static_assert(sizeof(LOGGER) == 148 && alignof(LOGGER) == 4);

static_assert(std::is_standard_layout_v<PYTHON_EVAL> && std::is_standard_layout_v<PYTHON_POLL> &&
              std::is_standard_layout_v<PYTHON_GEAR>);
PLC_PIN(PYTHON_EVAL, EN, 0);
PLC_PIN(PYTHON_EVAL, ENO, 2);
PLC_PIN(PYTHON_EVAL, REQ, 4);
PLC_PIN(PYTHON_EVAL, COMMAND, 6);
PLC_PIN(PYTHON_EVAL, DONE, 134);
PLC_PIN(PYTHON_EVAL, ANSWER, 136);
PLC_PIN(PYTHON_EVAL, EXCHANGE_STATE, 264);
PLC_PIN(PYTHON_EVAL, EXCHANGE_TEXT, 272);
PLC_PIN(PYTHON_EVAL, CAPTURED_COMMAND, 400);
PLC_PIN(PYTHON_EVAL, REQ_MEMORY, 528);
PLC_PIN(PYTHON_EVAL, ARMED, 530);
static_assert(sizeof(PYTHON_EVAL) == 532 && alignof(PYTHON_EVAL) == 4);
static_assert(sizeof(PYTHON_POLL) == sizeof(PYTHON_EVAL) && alignof(PYTHON_POLL) == 4);

PLC_PIN(PYTHON_GEAR, EN, 0);
PLC_PIN(PYTHON_GEAR, ENO, 2);
PLC_PIN(PYTHON_GEAR, RATIO, 4);
PLC_PIN(PYTHON_GEAR, REQ, 8);
PLC_PIN(PYTHON_GEAR, COMMAND, 10);
PLC_PIN(PYTHON_GEAR, DONE, 138);
PLC_PIN(PYTHON_GEAR, ANSWER, 140);
PLC_PIN(PYTHON_GEAR, EVALUATOR, 268);
PLC_PIN(PYTHON_GEAR, SCAN_COUNT, 800);
PLC_PIN(PYTHON_GEAR, COUNT_NEXT, 804);
PLC_PIN(PYTHON_GEAR, AT_RATIO, 808);
PLC_PIN(PYTHON_GEAR, COUNT_SELECTED, 810);
PLC_PIN(PYTHON_GEAR, FIRE, 814);
static_assert(sizeof(PYTHON_GEAR) == 816 && alignof(PYTHON_GEAR) == 4);

}  // namespace
