// The first two steps of a scan: the weight table and the mode tables.
#include <cstddef>

#include "application/program_scan.h"
#include "application/real_conversion.h"
#include "application/state_tables.h"

namespace plc::app {

namespace {

// Copies one column of a row table into its array cell, unless the array is
// forced; a forced array is skipped as a whole.
template <class T, size_t N, class Row, class Field>
void load_column(plc::ArrayCell<T, N> &a, const Row (&rows)[N], Field Row::*field) {
    if (plc::is_forced(a)) return;
    for (size_t i = 0; i < N; ++i) plc::store_value(a.value[i], static_cast<T>(rows[i].*field));
}

}  // namespace

void load_weights(PROGRAMZANDRIX &p) {
    set_loop_index(p.IDX_WEIGHT, 1);
    for (int i = 1; i <= 32; ++i) {
        // The array's forced bit is consulted for every element.
        plc::set(p.BIT_WEIGHT, static_cast<size_t>(i - 1), real_to_dword(static_cast<IEC_REAL>(bit_power(i))));
        set_loop_index(p.IDX_WEIGHT, i + 1);
    }
}

void load_tables(PROGRAMZANDRIX &p) {
    using T1 = TransitionRow<IEC_BYTE>;
    using T2 = TransitionRow<IEC_DWORD>;
    load_column(p.MODE1_IN_VALUE, kMode1Transitions, &T1::in_value);
    load_column(p.MODE1_IN_MASK, kMode1Transitions, &T1::in_mask);
    load_column(p.MODE1_REQ_STATE, kMode1Transitions, &T1::req_state);
    load_column(p.MODE1_NEXT_STATE, kMode1Transitions, &T1::next_state);
    load_column(p.MODE1_OUT_VALUE, kMode1Outputs, &OutputRow::out_value);
    load_column(p.MODE1_OUT_MASK, kMode1Outputs, &OutputRow::out_mask);
    load_column(p.MODE2_IN_VALUE, kMode2Transitions, &T2::in_value);
    load_column(p.MODE2_IN_MASK, kMode2Transitions, &T2::in_mask);
    load_column(p.MODE2_REQ_STATE, kMode2Transitions, &T2::req_state);
    load_column(p.MODE2_NEXT_STATE, kMode2Transitions, &T2::next_state);
    load_column(p.MODE2_OUT_VALUE, kMode2Outputs, &OutputRow::out_value);
    load_column(p.MODE2_OUT_MASK, kMode2Outputs, &OutputRow::out_mask);
    load_column(p.MODE4_IN_VALUE, kMode4Transitions, &T2::in_value);
    load_column(p.MODE4_IN_MASK, kMode4Transitions, &T2::in_mask);
    load_column(p.MODE4_REQ_STATE, kMode4Transitions, &T2::req_state);
    load_column(p.MODE4_NEXT_STATE, kMode4Transitions, &T2::next_state);
    load_column(p.MODE4_OUT_VALUE, kMode4Outputs, &OutputRow::out_value);
    load_column(p.MODE4_OUT_MASK, kMode4Outputs, &OutputRow::out_mask);
}

}  // namespace plc::app
