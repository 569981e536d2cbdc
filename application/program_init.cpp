// PROGRAMZANDRIX_init__: puts a program record into its initial state.
//
// Scalars receive their initial values whatever their forced bit says and
// keep every flag bit; with retain TRUE they are also marked retained. Arrays
// are cleared unless forced and are never marked retained: the scan refills
// them before it reads them. The timers initialise themselves.
#include "application/program.h"

namespace {

template <class T, size_t N>
void clear_unless_forced(plc::ArrayCell<T, N> &a) {
    if (plc::is_forced(a)) return;
    for (size_t i = 0; i < N; ++i) plc::store_value(a.value[i], T{});
}

}  // namespace

extern "C" PLC_API void PROGRAMZANDRIX_init__(PROGRAMZANDRIX *data__, IEC_BOOL retain) {
    PROGRAMZANDRIX &p = *data__;
    const bool r = retain != 0;
    constexpr IEC_BOOL F = 0;
    constexpr IEC_BOOL T = 1;
    constexpr IEC_TIME kTwoSeconds{2, 0};

    // Process cells. Inputs 0, 2 and 4 start TRUE.
    plc::init(p.OUT_00, F, r);
    plc::init(p.OUT_01, F, r);
    plc::init(p.OUT_02, F, r);
    plc::init(p.OUT_03, F, r);
    plc::init(p.IN_00, T, r);
    plc::init(p.IN_01, F, r);
    plc::init(p.IN_02, T, r);
    plc::init(p.IN_03, F, r);
    plc::init(p.IN_04, T, r);
    plc::init(p.IN_05, F, r);
    plc::init(p.IN_06, F, r);
    plc::init(p.IN_07, F, r);
    plc::init(p.IN_08, F, r);
    plc::init(p.IN_09, F, r);
    plc::init(p.IN_10, F, r);
    plc::init(p.IN_11, F, r);
    plc::init(p.IN_12, F, r);
    plc::init(p.IN_13, F, r);
    plc::init(p.IN4_21, F, r);
    plc::init(p.IN4_22, F, r);
    plc::init(p.IN4_23, F, r);
    plc::init(p.IN4_24, F, r);
    plc::init(p.OUT_04, F, r);
    plc::init(p.IN4_25, F, r);
    plc::init(p.IN_14, F, r);
    plc::init(p.IN_15, F, r);
    plc::init(p.OUT_05, F, r);
    plc::init(p.IN4_26, F, r);
    plc::init(p.IN_16, F, r);
    plc::init(p.IN_17, F, r);
    plc::init(p.OUT_06, F, r);
    plc::init(p.IN4_27, F, r);
    plc::init(p.IN_18, F, r);
    plc::init(p.IN_19, F, r);
    plc::init(p.IN_20, F, r);
    plc::init(p.IN4_28, F, r);

    // Working cells: mode 1, state 0.
    plc::init(p.MODE, IEC_BYTE{1}, r);
    plc::init(p.INPUT_WORD, IEC_DWORD{0}, r);
    clear_unless_forced(p.INPUT_BITS);
    plc::init(p.OUTPUT_WORD, IEC_WORD{0}, r);
    clear_unless_forced(p.OUTPUT_BITS);
    plc::init(p.OUTPUT_REST, IEC_REAL{0.0f}, r);
    plc::init(p.STATE, IEC_DWORD{1}, r);
    clear_unless_forced(p.BIT_WEIGHT);

    clear_unless_forced(p.MODE1_IN_VALUE);
    clear_unless_forced(p.MODE1_IN_MASK);
    clear_unless_forced(p.MODE1_REQ_STATE);
    clear_unless_forced(p.MODE1_NEXT_STATE);
    clear_unless_forced(p.MODE1_OUT_VALUE);
    clear_unless_forced(p.MODE1_OUT_MASK);
    clear_unless_forced(p.MODE2_IN_VALUE);
    clear_unless_forced(p.MODE2_IN_MASK);
    clear_unless_forced(p.MODE2_REQ_STATE);
    clear_unless_forced(p.MODE2_NEXT_STATE);
    clear_unless_forced(p.MODE2_OUT_VALUE);
    clear_unless_forced(p.MODE2_OUT_MASK);
    clear_unless_forced(p.MODE4_IN_VALUE);
    clear_unless_forced(p.MODE4_IN_MASK);
    clear_unless_forced(p.MODE4_REQ_STATE);
    clear_unless_forced(p.MODE4_NEXT_STATE);
    clear_unless_forced(p.MODE4_OUT_VALUE);
    clear_unless_forced(p.MODE4_OUT_MASK);

    plc::init(p.IDX_WEIGHT, IEC_INT{0}, r);
    plc::init(p.IDX_PACK, IEC_INT{0}, r);
    plc::init(p.IDX_ROW, IEC_INT{0}, r);
    plc::init(p.IDX_OUT, IEC_INT{0}, r);
    plc::init(p.IDX_UNPACK, IEC_INT{0}, r);

    // Timer coupling: output bit 7 starts TRUE, every preset is 2 s.
    plc::init(p.OUT_07, T, r);
    plc::init(p.TMR1_START, F, r);
    plc::init(p.TMR1_DONE, F, r);
    plc::init(p.TMR2_START, F, r);
    plc::init(p.TMR2_DONE, F, r);
    plc::init(p.TMR4_START, F, r);
    plc::init(p.TMR4_DONE, F, r);
    plc::init(p.TMR3_START, F, r);
    plc::init(p.TMR3_DONE, F, r);
    plc::init(p.TMR5_START, F, r);
    plc::init(p.TMR5_DONE, F, r);
    plc::init(p.TMR1_PRESET, kTwoSeconds, r);
    plc::init(p.TMR2_PRESET, kTwoSeconds, r);
    plc::init(p.TMR4_PRESET, kTwoSeconds, r);
    plc::init(p.TMR3_PRESET, kTwoSeconds, r);
    plc::init(p.TMR5_PRESET, kTwoSeconds, r);

    TON_init__(&p.TMR1, retain);
    TON_init__(&p.TMR2, retain);
    TON_init__(&p.TMR3, retain);
    TON_init__(&p.TMR4, retain);
    TON_init__(&p.TMR5, retain);
}
