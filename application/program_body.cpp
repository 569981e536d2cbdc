// PROGRAMZANDRIX_body__: one scan of the controller.
//
// The scan refills its tables, gathers and packs the inputs, runs the timers,
// handles the reset request, lets the current mode's block move the state and
// compose the output word, and unpacks the output word into the output cells.
// Every store is a guarded write except those of the FOR-loop indices.
#include <cstddef>

#include "application/program_scan.h"
#include "application/real_conversion.h"
#include "iec_library/standard_functions.h"

namespace {

using plc::app::bit_power;
using plc::app::real_to_dword;
using plc::app::set_loop_index;

// Input bits 0 to 20 come from the same cells in every mode.
void gather_inputs(PROGRAMZANDRIX &p) {
    if (plc::is_forced(p.INPUT_BITS)) return;
    const plc::Cell<IEC_BOOL> *const common[21] = {
        // clang-format off
        &p.IN_00, &p.IN_01, &p.IN_02, &p.IN_03, &p.IN_04, &p.IN_05, &p.IN_06,
        &p.IN_07, &p.IN_08, &p.IN_09, &p.IN_10, &p.IN_11, &p.IN_12, &p.IN_13,
        &p.IN_14, &p.IN_15, &p.IN_16, &p.IN_17, &p.IN_18, &p.IN_19, &p.IN_20,
        // clang-format on
    };
    for (size_t i = 0; i < 21; ++i) plc::set(p.INPUT_BITS, i, plc::get(*common[i]));

    // Bits 21 and up: in mode 2 the controller's own output bit 7 and the
    // timers' done cells, in mode 4 eight more input cells. In any other mode
    // they keep what an earlier scan left there.
    const IEC_BYTE mode = plc::get(p.MODE);
    if (mode == 2) {
        const plc::Cell<IEC_BOOL> *const mode2[6] = {
            // clang-format off
            &p.OUT_07, &p.TMR1_DONE, &p.TMR2_DONE, &p.TMR4_DONE, &p.TMR3_DONE, &p.TMR5_DONE,
            // clang-format on
        };
        for (size_t i = 0; i < 6; ++i) plc::set(p.INPUT_BITS, 21 + i, plc::get(*mode2[i]));
    } else if (mode == 4) {
        const plc::Cell<IEC_BOOL> *const mode4[8] = {
            // clang-format off
            &p.IN4_21, &p.IN4_22, &p.IN4_23, &p.IN4_24, &p.IN4_25, &p.IN4_26, &p.IN4_27, &p.IN4_28,
            // clang-format on
        };
        for (size_t i = 0; i < 8; ++i) plc::set(p.INPUT_BITS, 21 + i, plc::get(*mode4[i]));
    }
}

// Bit i - 1 of INPUT_WORD receives element i. A forced INPUT_WORD keeps its
// value; the loop still runs.
void pack_inputs(PROGRAMZANDRIX &p) {
    plc::set(p.INPUT_WORD, IEC_DWORD{0});
    set_loop_index(p.IDX_PACK, 1);
    for (int i = 1; i <= 32; ++i) {
        const double v = plc::get(p.INPUT_BITS, static_cast<size_t>(i - 1));
        const IEC_DWORD bit = real_to_dword(static_cast<IEC_REAL>(bit_power(i) * v));
        plc::set(p.INPUT_WORD, static_cast<IEC_DWORD>(plc::get(p.INPUT_WORD) | bit));
        set_loop_index(p.IDX_PACK, i + 1);
    }
}

void run_timer(TON &timer, const plc::Cell<IEC_BOOL> &start, const plc::Cell<IEC_TIME> &preset,
               plc::Cell<IEC_BOOL> &done) {
    plc::set(timer.IN, plc::get(start));
    plc::set(timer.PT, plc::get(preset));
    TON_body__(&timer);
    plc::set(done, plc::get(timer.Q));
}

void run_timers(PROGRAMZANDRIX &p) {
    run_timer(p.TMR1, p.TMR1_START, p.TMR1_PRESET, p.TMR1_DONE);
    run_timer(p.TMR2, p.TMR2_START, p.TMR2_PRESET, p.TMR2_DONE);
    run_timer(p.TMR3, p.TMR3_START, p.TMR3_PRESET, p.TMR3_DONE);
    run_timer(p.TMR4, p.TMR4_START, p.TMR4_PRESET, p.TMR4_DONE);
    run_timer(p.TMR5, p.TMR5_START, p.TMR5_PRESET, p.TMR5_DONE);
}

// The reset request puts the controller into mode 1, state 3, with a cleared
// output word; the mode 1 block runs in the same scan.
void handle_reset(PROGRAMZANDRIX &p) {
    if (plc::get(p.IN_13) == 0) return;
    plc::set(p.MODE, IEC_BYTE{1});
    plc::set(p.OUTPUT_WORD, IEC_WORD{0});
    plc::set(p.STATE, IEC_DWORD{8});
}

// OUTPUT_REST starts as the output word and loses each power of two it
// holds, from bit 12 down; element i of OUTPUT_BITS tells whether bit i - 1
// was taken. Below 8192 this is exactly bit i - 1 of the word.
void unpack_outputs(PROGRAMZANDRIX &p) {
    plc::set(p.OUTPUT_REST, static_cast<IEC_REAL>(plc::get(p.OUTPUT_WORD)));
    set_loop_index(p.IDX_UNPACK, 13);
    for (int i = 13; i >= 1; --i) {
        const double w = bit_power(i);
        const auto element = static_cast<size_t>(i - 1);
        const IEC_REAL rest = plc::get(p.OUTPUT_REST);
        if (rest / w >= 1.0) {
            plc::set(p.OUTPUT_BITS, element, IEC_BOOL{1});
            if (!plc::is_forced(p.OUTPUT_REST))
                plc::set(p.OUTPUT_REST, MAX__REAL__REAL(1, nullptr, 2, static_cast<IEC_REAL>(rest - w), 0.0));
        } else {
            plc::set(p.OUTPUT_BITS, element, IEC_BOOL{0});
        }
        set_loop_index(p.IDX_UNPACK, i - 1);
    }
}

// Output bits 0 to 6 drive the output cells, bit 7 the controller's own
// OUT_07 and bits 8 to 12 the timer start cells.
void copy_out(PROGRAMZANDRIX &p) {
    plc::Cell<IEC_BOOL> *const destination[13] = {
        // clang-format off
        &p.OUT_00, &p.OUT_01, &p.OUT_02, &p.OUT_03, &p.OUT_04, &p.OUT_05, &p.OUT_06,
        &p.OUT_07, &p.TMR1_START, &p.TMR2_START, &p.TMR4_START, &p.TMR3_START, &p.TMR5_START,
        // clang-format on
    };
    for (size_t i = 0; i < 13; ++i) plc::set(*destination[i], plc::get(p.OUTPUT_BITS, i));
}

}  // namespace

extern "C" PLC_API void PROGRAMZANDRIX_body__(PROGRAMZANDRIX *data__) {
    PROGRAMZANDRIX &p = *data__;
    plc::app::load_weights(p);
    plc::app::load_tables(p);
    gather_inputs(p);
    pack_inputs(p);
    run_timers(p);
    handle_reset(p);
    plc::app::run_mode_blocks(p);
    unpack_outputs(p);
    copy_out(p);
}
