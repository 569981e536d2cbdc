// Pins the size and layout of every cell and record that crosses the module's
// C interface, so that a change of compiler, target or packing cannot silently
// move a field a host relies on. Each fact is pinned here and nowhere else.
// The checks hold for both 32-bit and 64-bit builds.
//
// This is the one unit that includes headers of every layer: it defines
// nothing, so it adds no dependency to the code, and keeping the pins of all
// the records in one place lets a reader see the whole interface at once.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "application/program.h"
#include "debugger/descriptor.h"
#include "iec_library/logger.h"
#include "iec_library/ton.h"
#include "python_bridge/eval_record.h"
#include "runtime/cell.h"

namespace {

using plc::Cell;
using plc::PointerCell;

#define PLC_PIN(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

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

// The controller's record, exported as RES0__INSTANCE0 and reached through the
// debugger's cell pointers.
PLC_PIN(PROGRAMZANDRIX, OUT_00, 0);
PLC_PIN(PROGRAMZANDRIX, OUT_01, 2);
PLC_PIN(PROGRAMZANDRIX, OUT_02, 4);
PLC_PIN(PROGRAMZANDRIX, OUT_03, 6);
PLC_PIN(PROGRAMZANDRIX, IN_00, 8);
PLC_PIN(PROGRAMZANDRIX, IN_01, 10);
PLC_PIN(PROGRAMZANDRIX, IN_02, 12);
PLC_PIN(PROGRAMZANDRIX, IN_03, 14);
PLC_PIN(PROGRAMZANDRIX, IN_04, 16);
PLC_PIN(PROGRAMZANDRIX, IN_05, 18);
PLC_PIN(PROGRAMZANDRIX, IN_06, 20);
PLC_PIN(PROGRAMZANDRIX, IN_07, 22);
PLC_PIN(PROGRAMZANDRIX, IN_08, 24);
PLC_PIN(PROGRAMZANDRIX, IN_09, 26);
PLC_PIN(PROGRAMZANDRIX, IN_10, 28);
PLC_PIN(PROGRAMZANDRIX, IN_11, 30);
PLC_PIN(PROGRAMZANDRIX, IN_12, 32);
PLC_PIN(PROGRAMZANDRIX, IN_13, 34);
PLC_PIN(PROGRAMZANDRIX, IN4_21, 36);
PLC_PIN(PROGRAMZANDRIX, IN4_22, 38);
PLC_PIN(PROGRAMZANDRIX, IN4_23, 40);
PLC_PIN(PROGRAMZANDRIX, IN4_24, 42);
PLC_PIN(PROGRAMZANDRIX, OUT_04, 44);
PLC_PIN(PROGRAMZANDRIX, IN4_25, 46);
PLC_PIN(PROGRAMZANDRIX, IN_14, 48);
PLC_PIN(PROGRAMZANDRIX, IN_15, 50);
PLC_PIN(PROGRAMZANDRIX, OUT_05, 52);
PLC_PIN(PROGRAMZANDRIX, IN4_26, 54);
PLC_PIN(PROGRAMZANDRIX, IN_16, 56);
PLC_PIN(PROGRAMZANDRIX, IN_17, 58);
PLC_PIN(PROGRAMZANDRIX, OUT_06, 60);
PLC_PIN(PROGRAMZANDRIX, IN4_27, 62);
PLC_PIN(PROGRAMZANDRIX, IN_18, 64);
PLC_PIN(PROGRAMZANDRIX, IN_19, 66);
PLC_PIN(PROGRAMZANDRIX, IN_20, 68);
PLC_PIN(PROGRAMZANDRIX, IN4_28, 70);
PLC_PIN(PROGRAMZANDRIX, MODE, 72);
PLC_PIN(PROGRAMZANDRIX, INPUT_WORD, 76);
PLC_PIN(PROGRAMZANDRIX, INPUT_BITS, 84);
PLC_PIN(PROGRAMZANDRIX, OUTPUT_WORD, 118);
PLC_PIN(PROGRAMZANDRIX, OUTPUT_BITS, 122);
PLC_PIN(PROGRAMZANDRIX, OUTPUT_REST, 136);
PLC_PIN(PROGRAMZANDRIX, STATE, 144);
PLC_PIN(PROGRAMZANDRIX, BIT_WEIGHT, 152);
PLC_PIN(PROGRAMZANDRIX, MODE1_IN_VALUE, 284);
PLC_PIN(PROGRAMZANDRIX, MODE1_IN_MASK, 328);
PLC_PIN(PROGRAMZANDRIX, MODE1_REQ_STATE, 372);
PLC_PIN(PROGRAMZANDRIX, MODE1_NEXT_STATE, 383);
PLC_PIN(PROGRAMZANDRIX, MODE1_OUT_VALUE, 394);
PLC_PIN(PROGRAMZANDRIX, MODE1_OUT_MASK, 410);
PLC_PIN(PROGRAMZANDRIX, MODE2_IN_VALUE, 428);
PLC_PIN(PROGRAMZANDRIX, MODE2_IN_MASK, 656);
PLC_PIN(PROGRAMZANDRIX, MODE2_REQ_STATE, 884);
PLC_PIN(PROGRAMZANDRIX, MODE2_NEXT_STATE, 1112);
PLC_PIN(PROGRAMZANDRIX, MODE2_OUT_VALUE, 1340);
PLC_PIN(PROGRAMZANDRIX, MODE2_OUT_MASK, 1404);
PLC_PIN(PROGRAMZANDRIX, MODE4_IN_VALUE, 1468);
PLC_PIN(PROGRAMZANDRIX, MODE4_IN_MASK, 1612);
PLC_PIN(PROGRAMZANDRIX, MODE4_REQ_STATE, 1756);
PLC_PIN(PROGRAMZANDRIX, MODE4_NEXT_STATE, 1900);
PLC_PIN(PROGRAMZANDRIX, MODE4_OUT_VALUE, 2044);
PLC_PIN(PROGRAMZANDRIX, MODE4_OUT_MASK, 2090);
PLC_PIN(PROGRAMZANDRIX, IDX_WEIGHT, 2136);
PLC_PIN(PROGRAMZANDRIX, IDX_PACK, 2140);
PLC_PIN(PROGRAMZANDRIX, IDX_ROW, 2144);
PLC_PIN(PROGRAMZANDRIX, IDX_OUT, 2148);
PLC_PIN(PROGRAMZANDRIX, IDX_UNPACK, 2152);
PLC_PIN(PROGRAMZANDRIX, OUT_07, 2156);
PLC_PIN(PROGRAMZANDRIX, TMR1_START, 2158);
PLC_PIN(PROGRAMZANDRIX, TMR1_DONE, 2160);
PLC_PIN(PROGRAMZANDRIX, TMR2_START, 2162);
PLC_PIN(PROGRAMZANDRIX, TMR2_DONE, 2164);
PLC_PIN(PROGRAMZANDRIX, TMR4_START, 2166);
PLC_PIN(PROGRAMZANDRIX, TMR4_DONE, 2168);
PLC_PIN(PROGRAMZANDRIX, TMR3_START, 2170);
PLC_PIN(PROGRAMZANDRIX, TMR3_DONE, 2172);
PLC_PIN(PROGRAMZANDRIX, TMR5_START, 2174);
PLC_PIN(PROGRAMZANDRIX, TMR5_DONE, 2176);
PLC_PIN(PROGRAMZANDRIX, TMR1_PRESET, 2180);
PLC_PIN(PROGRAMZANDRIX, TMR2_PRESET, 2192);
PLC_PIN(PROGRAMZANDRIX, TMR4_PRESET, 2204);
PLC_PIN(PROGRAMZANDRIX, TMR3_PRESET, 2216);
PLC_PIN(PROGRAMZANDRIX, TMR5_PRESET, 2228);
PLC_PIN(PROGRAMZANDRIX, TMR1, 2240);
PLC_PIN(PROGRAMZANDRIX, TMR2, 2304);
PLC_PIN(PROGRAMZANDRIX, TMR3, 2368);
PLC_PIN(PROGRAMZANDRIX, TMR4, 2432);
PLC_PIN(PROGRAMZANDRIX, TMR5, 2496);
static_assert(sizeof(PROGRAMZANDRIX) == 2560 && alignof(PROGRAMZANDRIX) == 4);

#undef PLC_PIN

}  // namespace
