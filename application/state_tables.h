// The controller's machine sequence: the transition and output tables of
// modes 1, 2 and 4, row by row.
//
// A transition row matches when (INPUT_WORD AND in-mask) = in-value and every
// bit of the required state is set in STATE; it leads to the next state. The
// first matching row wins. Output row i belongs to state bit i - 1: while that
// bit is set, the output bits selected by the mask take the value's bits. The
// scan copies these rows into the program's table arrays at every scan. The
// comment after each row restates it: the inputs it requires and the states
// it joins (a next state that switches the mode names where the scan goes on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora_plc.h"

namespace plc::app {

template <class State>
struct TransitionRow {
    IEC_DWORD in_mask;
    IEC_DWORD in_value;
    State req_state;
    State next_state;
};

struct OutputRow {
    IEC_WORD out_mask;
    IEC_WORD out_value;
};

// Mode 1: 10 transition rows, 7 output rows.
inline constexpr TransitionRow<IEC_BYTE> kMode1Transitions[10] = {
    // in-mask     in-value    required    next
    {0x00000200, 0x00000200, 0x01, 0x02},  // 1: IN_09 TRUE; 0 -> 1
    {0x00054010, 0x00000010, 0x02, 0x04},  // 2: IN_04 TRUE, IN_14 FALSE, IN_16 FALSE, IN_18 FALSE; 1 -> 2
    {0x00001000, 0x00001000, 0x04, 0x10},  // 3: IN_12 TRUE; 2 -> 4
    {0x00000400, 0x00000400, 0x04, 0x20},  // 4: IN_10 TRUE; 2 -> 5, then mode 2, state 0
    {0x00000800, 0x00000800, 0x04, 0x40},  // 5: IN_11 TRUE; 2 -> 6, then mode 4, state 0
    {0x00000200, 0x00000000, 0x04, 0x01},  // 6: IN_09 FALSE; 2 -> 0
    {0x00002000, 0x00000000, 0x08, 0x04},  // 7: IN_13 FALSE; 3 -> 2
    {0x00001000, 0x00000000, 0x10, 0x04},  // 8: IN_12 FALSE; 4 -> 2
    {0x00000400, 0x00000000, 0x20, 0x04},  // 9: IN_10 FALSE; 5 -> 2
    {0x00000800, 0x00000000, 0x40, 0x04},  // 10: IN_11 FALSE; 6 -> 2
};
inline constexpr OutputRow kMode1Outputs[7] = {
    // out-mask out-value
    {0x0000, 0x0000},  // 1, state bit 0: TRUE none; FALSE none
    {0x007C, 0x0040},  // 2, state bit 1: TRUE OUT_06; FALSE OUT_02, OUT_03, OUT_04, OUT_05
    {0x0000, 0x0000},  // 3, state bit 2: TRUE none; FALSE none
    {0x007F, 0x0003},  // 4, state bit 3: TRUE OUT_00, OUT_01; FALSE OUT_02, OUT_03, OUT_04, OUT_05, OUT_06
    {0x0000, 0x0000},  // 5, state bit 4: TRUE none; FALSE none
    {0x007C, 0x0040},  // 6, state bit 5: TRUE OUT_06; FALSE OUT_02, OUT_03, OUT_04, OUT_05
    {0x007C, 0x0040},  // 7, state bit 6: TRUE OUT_06; FALSE OUT_02, OUT_03, OUT_04, OUT_05
};

// Mode 2: 56 transition rows, 31 output rows.
inline constexpr TransitionRow<IEC_DWORD> kMode2Transitions[56] = {
    // in-mask     in-value    required    next
    {0x00054010, 0x00000010, 0x00000001, 0x00000002},  // 1: IN_04 TRUE, IN_14 FALSE, IN_16 FALSE, IN_18 FALSE; 0 -> 1
    {0x00400000, 0x00400000, 0x00000002, 0x00002000},  // 2: TMR1_DONE TRUE; 1 -> 13
    {0x00800000, 0x00800000, 0x00000002, 0x00004000},  // 3: TMR2_DONE TRUE; 1 -> 14
    {0x00008000, 0x00008000, 0x00000002, 0x00008000},  // 4: IN_15 TRUE; 1 -> 15
    {0x0000800A, 0x0000000A, 0x00000002, 0x00000004},  // 5: IN_01 TRUE, IN_03 TRUE, IN_15 FALSE; 1 -> 2
    {0x04000000, 0x04000000, 0x00000004, 0x00010000},  // 6: TMR5_DONE TRUE; 2 -> 16
    {0x02000000, 0x02000000, 0x00000004, 0x00020000},  // 7: TMR3_DONE TRUE; 2 -> 17
    {0x00200000, 0x00200000, 0x00000004, 0x00000008},  // 8: OUT_07 TRUE; 2 -> 3
    {0x00000080, 0x00000080, 0x00000004, 0x00000008},  // 9: IN_07 TRUE; 2 -> 3
    {0x00000400, 0x00000000, 0x00000008, 0x40000000},  // 10: IN_10 FALSE; 3 -> 30, then mode 1, state 2
    {0x02000000, 0x02000000, 0x00000008, 0x00020000},  // 11: TMR3_DONE TRUE; 3 -> 17
    {0x00000100, 0x00000100, 0x00000008, 0x00000010},  // 12: IN_08 TRUE; 3 -> 4
    {0x00000040, 0x00000040, 0x00000010, 0x00040000},  // 13: IN_06 TRUE; 4 -> 18
    {0x00000080, 0x00000080, 0x00000010, 0x00080000},  // 14: IN_07 TRUE; 4 -> 19
    {0x000000C0, 0x00000000, 0x00000010, 0x00000020},  // 15: IN_06 FALSE, IN_07 FALSE; 4 -> 5
    {0x00400000, 0x00400000, 0x00000020, 0x00100000},  // 16: TMR1_DONE TRUE; 5 -> 20
    {0x00800000, 0x00800000, 0x00000020, 0x00200000},  // 17: TMR2_DONE TRUE; 5 -> 21
    {0x00000005, 0x00000005, 0x00000020, 0x00000040},  // 18: IN_00 TRUE, IN_02 TRUE; 5 -> 6
    {0x00010000, 0x00000000, 0x00000040, 0x00400000},  // 19: IN_16 FALSE; 6 -> 22
    {0x00020000, 0x00020000, 0x00000040, 0x00400000},  // 20: IN_17 TRUE; 6 -> 22
    {0x00080000, 0x00080000, 0x00000040, 0x00800000},  // 21: IN_19 TRUE; 6 -> 23
    {0x00040000, 0x00040000, 0x00000040, 0x00800000},  // 22: IN_18 TRUE; 6 -> 23
    {0x00050000, 0x00010000, 0x00000040, 0x00000080},  // 23: IN_16 TRUE, IN_18 FALSE; 6 -> 7
    {0x00008000, 0x00008000, 0x00000080, 0x01000000},  // 24: IN_15 TRUE; 7 -> 24
    {0x00004000, 0x00000000, 0x00000080, 0x01000000},  // 25: IN_14 FALSE; 7 -> 24
    {0x00004000, 0x00004000, 0x00000080, 0x00000100},  // 26: IN_14 TRUE; 7 -> 8
    {0x00080000, 0x00080000, 0x00000100, 0x02000000},  // 27: IN_19 TRUE; 8 -> 25
    {0x00040000, 0x00040000, 0x00000100, 0x02000000},  // 28: IN_18 TRUE; 8 -> 25
    {0x00040000, 0x00000000, 0x00000100, 0x00000200},  // 29: IN_18 FALSE; 8 -> 9
    {0x01000000, 0x01000000, 0x00000200, 0x04000000},  // 30: TMR4_DONE TRUE; 9 -> 26
    {0x00000020, 0x00000020, 0x00000200, 0x00000400},  // 31: IN_05 TRUE; 9 -> 10
    {0x00004000, 0x00004000, 0x00000400, 0x00000800},  // 32: IN_14 TRUE; 10 -> 11
    {0x00080000, 0x00080000, 0x00000800, 0x08000000},  // 33: IN_19 TRUE; 11 -> 27
    {0x00040000, 0x00040000, 0x00000800, 0x08000000},  // 34: IN_18 TRUE; 11 -> 27
    {0x00040000, 0x00000000, 0x00000800, 0x00001000},  // 35: IN_18 FALSE; 11 -> 12
    {0x00010000, 0x00010000, 0x00001000, 0x10000000},  // 36: IN_16 TRUE; 12 -> 28
    {0x00020000, 0x00020000, 0x00001000, 0x10000000},  // 37: IN_17 TRUE; 12 -> 28
    {0x01000000, 0x01000000, 0x00001000, 0x20000000},  // 38: TMR4_DONE TRUE; 12 -> 29
    {0x00010010, 0x00000010, 0x00001000, 0x00000002},  // 39: IN_04 TRUE, IN_16 FALSE; 12 -> 1
    {0x00100000, 0x00100000, 0x00002000, 0x00000002},  // 40: IN_20 TRUE; 13 -> 1
    {0x00100000, 0x00100000, 0x00004000, 0x00000002},  // 41: IN_20 TRUE; 14 -> 1
    {0x00100000, 0x00100000, 0x00008000, 0x00000002},  // 42: IN_20 TRUE; 15 -> 1
    {0x00100000, 0x00100000, 0x00010000, 0x00000004},  // 43: IN_20 TRUE; 16 -> 2
    {0x00100000, 0x00100000, 0x00020000, 0x00000004},  // 44: IN_20 TRUE; 17 -> 2
    {0x00100000, 0x00100000, 0x00040000, 0x00000010},  // 45: IN_20 TRUE; 18 -> 4
    {0x00100000, 0x00100000, 0x00080000, 0x00000010},  // 46: IN_20 TRUE; 19 -> 4
    {0x00100000, 0x00100000, 0x00100000, 0x00000020},  // 47: IN_20 TRUE; 20 -> 5
    {0x00100000, 0x00100000, 0x00200000, 0x00000020},  // 48: IN_20 TRUE; 21 -> 5
    {0x00100000, 0x00100000, 0x00400000, 0x00000040},  // 49: IN_20 TRUE; 22 -> 6
    {0x00100000, 0x00100000, 0x00800000, 0x00000040},  // 50: IN_20 TRUE; 23 -> 6
    {0x00100000, 0x00100000, 0x01000000, 0x00000080},  // 51: IN_20 TRUE; 24 -> 7
    {0x00100000, 0x00100000, 0x02000000, 0x00000100},  // 52: IN_20 TRUE; 25 -> 8
    {0x00100000, 0x00100000, 0x04000000, 0x00000200},  // 53: IN_20 TRUE; 26 -> 9
    {0x00100000, 0x00100000, 0x08000000, 0x00000800},  // 54: IN_20 TRUE; 27 -> 11
    {0x00100000, 0x00100000, 0x10000000, 0x00001000},  // 55: IN_20 TRUE; 28 -> 12
    {0x00100000, 0x00100000, 0x20000000, 0x00001000},  // 56: IN_20 TRUE; 29 -> 12
};
inline constexpr OutputRow kMode2Outputs[31] = {
    // out-mask out-value
    {0x007C, 0x0040},  // 1, state bit 0: TRUE OUT_06; FALSE OUT_02, OUT_03, OUT_04, OUT_05
    {0x0703, 0x0303},  // 2, state bit 1: TRUE OUT_00, OUT_01, TMR1_START, TMR2_START; FALSE TMR4_START
    {0x1B14, 0x1814},  // 3, state bit 2: TRUE OUT_02, OUT_04, TMR3_START, TMR5_START; FALSE TMR1_START, TMR2_START
    {0x1080, 0x0080},  // 4, state bit 3: TRUE OUT_07; FALSE TMR5_START
    {0x0894, 0x0000},  // 5, state bit 4: TRUE none; FALSE OUT_02, OUT_04, OUT_07, TMR3_START
    {0x0303, 0x0300},  // 6, state bit 5: TRUE TMR1_START, TMR2_START; FALSE OUT_00, OUT_01
    {0x0320, 0x0020},  // 7, state bit 6: TRUE OUT_05; FALSE TMR1_START, TMR2_START
    {0x0000, 0x0000},  // 8, state bit 7: TRUE none; FALSE none
    {0x0040, 0x0040},  // 9, state bit 8: TRUE OUT_06; FALSE none
    {0x0448, 0x0408},  // 10, state bit 9: TRUE OUT_03, TMR4_START; FALSE OUT_06
    {0x0400, 0x0000},  // 11, state bit 10: TRUE none; FALSE TMR4_START
    {0x0040, 0x0040},  // 12, state bit 11: TRUE OUT_06; FALSE none
    {0x0468, 0x0400},  // 13, state bit 12: TRUE TMR4_START; FALSE OUT_03, OUT_05, OUT_06
    {0x0301, 0x0000},  // 14, state bit 13: TRUE none; FALSE OUT_00, TMR1_START, TMR2_START
    {0x0302, 0x0000},  // 15, state bit 14: TRUE none; FALSE OUT_01, TMR1_START, TMR2_START
    {0x0000, 0x0000},  // 16, state bit 15: TRUE none; FALSE none
    {0x1004, 0x0000},  // 17, state bit 16: TRUE none; FALSE OUT_02, TMR5_START
    {0x0804, 0x0000},  // 18, state bit 17: TRUE none; FALSE OUT_02, TMR3_START
    {0x0001, 0x0001},  // 19, state bit 18: TRUE OUT_00; FALSE none
    {0x0002, 0x0002},  // 20, state bit 19: TRUE OUT_01; FALSE none
    {0x0301, 0x0001},  // 21, state bit 20: TRUE OUT_00; FALSE TMR1_START, TMR2_START
    {0x0302, 0x0002},  // 22, state bit 21: TRUE OUT_01; FALSE TMR1_START, TMR2_START
    {0x0000, 0x0000},  // 23, state bit 22: TRUE none; FALSE none
    {0x0000, 0x0000},  // 24, state bit 23: TRUE none; FALSE none
    {0x0000, 0x0000},  // 25, state bit 24: TRUE none; FALSE none
    {0x0000, 0x0000},  // 26, state bit 25: TRUE none; FALSE none
    {0x0408, 0x0000},  // 27, state bit 26: TRUE none; FALSE OUT_03, TMR4_START
    {0x0000, 0x0000},  // 28, state bit 27: TRUE none; FALSE none
    {0x0000, 0x0000},  // 29, state bit 28: TRUE none; FALSE none
    {0x0408, 0x0008},  // 30, state bit 29: TRUE OUT_03; FALSE TMR4_START
    {0x0000, 0x0000},  // 31, state bit 30: TRUE none; FALSE none
};

// Mode 4: 35 transition rows, 22 output rows.
inline constexpr TransitionRow<IEC_DWORD> kMode4Transitions[35] = {
    // in-mask     in-value    required    next
    {0x00054010, 0x00000010, 0x00000001, 0x00000002},  // 1: IN_04 TRUE, IN_14 FALSE, IN_16 FALSE, IN_18 FALSE; 0 -> 1
    {0x00600000, 0x00600000, 0x00000002, 0x00000004},  // 2: IN4_21 TRUE, IN4_22 TRUE; 1 -> 2
    {0x10000000, 0x10000000, 0x00000004, 0x00000008},  // 3: IN4_28 TRUE; 2 -> 3
    {0x00800000, 0x00800000, 0x00000008, 0x00000010},  // 4: IN4_23 TRUE; 3 -> 4
    {0x00000001, 0x00000001, 0x00000010, 0x00008000},  // 5: IN_00 TRUE; 4 -> 15
    {0x00000004, 0x00000004, 0x00000010, 0x00010000},  // 6: IN_02 TRUE; 4 -> 16
    {0x02000000, 0x02000000, 0x00000010, 0x00000020},  // 7: IN4_25 TRUE; 4 -> 5
    {0x00800000, 0x00000000, 0x00000010, 0x00000040},  // 8: IN4_23 FALSE; 4 -> 6
    {0x00800000, 0x00000000, 0x00000020, 0x00000040},  // 9: IN4_23 FALSE; 5 -> 6
    {0x00000800, 0x00000000, 0x00000040, 0x00200000},  // 10: IN_11 FALSE; 6 -> 21, then mode 1, state 2
    {0x00600000, 0x00000000, 0x00000040, 0x00000080},  // 11: IN4_21 FALSE, IN4_22 FALSE; 6 -> 7
    {0x00800000, 0x00800000, 0x00000040, 0x00000010},  // 12: IN4_23 TRUE; 6 -> 4
    {0x00000040, 0x00000040, 0x00000080, 0x00020000},  // 13: IN_06 TRUE; 7 -> 17
    {0x00000080, 0x00000080, 0x00000080, 0x00040000},  // 14: IN_07 TRUE; 7 -> 18
    {0x10000000, 0x10000000, 0x00000080, 0x00000100},  // 15: IN4_28 TRUE; 7 -> 8
    {0x00600000, 0x00600000, 0x00000100, 0x00000200},  // 16: IN4_21 TRUE, IN4_22 TRUE; 8 -> 9
    {0x04000000, 0x04000000, 0x00000100, 0x00000400},  // 17: IN4_26 TRUE; 8 -> 10
    {0x04000000, 0x00000000, 0x00000100, 0x00000800},  // 18: IN4_26 FALSE; 8 -> 11
    {0x01000000, 0x01000000, 0x00000100, 0x00001000},  // 19: IN4_24 TRUE; 8 -> 12
    {0x01000000, 0x00000000, 0x00000100, 0x00002000},  // 20: IN4_24 FALSE; 8 -> 13
    {0x08000000, 0x08000000, 0x00000100, 0x00004000},  // 21: IN4_27 TRUE; 8 -> 14
    {0x00010000, 0x00010000, 0x00000200, 0x00080000},  // 22: IN_16 TRUE; 9 -> 19
    {0x00040000, 0x00040000, 0x00000200, 0x00100000},  // 23: IN_18 TRUE; 9 -> 20
    {0x00050000, 0x00000000, 0x00000200, 0x00000100},  // 24: IN_16 FALSE, IN_18 FALSE; 9 -> 8
    {0x10000000, 0x10000000, 0x00000400, 0x00000100},  // 25: IN4_28 TRUE; 10 -> 8
    {0x10000000, 0x10000000, 0x00000800, 0x00000100},  // 26: IN4_28 TRUE; 11 -> 8
    {0x10000000, 0x10000000, 0x00001000, 0x00000100},  // 27: IN4_28 TRUE; 12 -> 8
    {0x10000000, 0x10000000, 0x00002000, 0x00000100},  // 28: IN4_28 TRUE; 13 -> 8
    {0x10000000, 0x10000000, 0x00004000, 0x00000100},  // 29: IN4_28 TRUE; 14 -> 8
    {0x00100000, 0x00100000, 0x00008000, 0x00000010},  // 30: IN_20 TRUE; 15 -> 4
    {0x00100000, 0x00100000, 0x00010000, 0x00000010},  // 31: IN_20 TRUE; 16 -> 4
    {0x00100000, 0x00100000, 0x00020000, 0x00000080},  // 32: IN_20 TRUE; 17 -> 7
    {0x00100000, 0x00100000, 0x00040000, 0x00000080},  // 33: IN_20 TRUE; 18 -> 7
    {0x00100000, 0x00100000, 0x00080000, 0x00000100},  // 34: IN_20 TRUE; 19 -> 8
    {0x00100000, 0x00100000, 0x00100000, 0x00000100},  // 35: IN_20 TRUE; 20 -> 8
};
inline constexpr OutputRow kMode4Outputs[22] = {
    // out-mask out-value
    {0x007C, 0x0040},  // 1, state bit 0: TRUE OUT_06; FALSE OUT_02, OUT_03, OUT_04, OUT_05
    {0x0000, 0x0000},  // 2, state bit 1: TRUE none; FALSE none
    {0x0003, 0x0003},  // 3, state bit 2: TRUE OUT_00, OUT_01; FALSE none
    {0x0000, 0x0000},  // 4, state bit 3: TRUE none; FALSE none
    {0x0004, 0x0004},  // 5, state bit 4: TRUE OUT_02; FALSE none
    {0x0010, 0x0010},  // 6, state bit 5: TRUE OUT_04; FALSE none
    {0x0004, 0x0000},  // 7, state bit 6: TRUE none; FALSE OUT_02
    {0x0003, 0x0000},  // 8, state bit 7: TRUE none; FALSE OUT_00, OUT_01
    {0x0000, 0x0000},  // 9, state bit 8: TRUE none; FALSE none
    {0x0000, 0x0000},  // 10, state bit 9: TRUE none; FALSE none
    {0x0020, 0x0020},  // 11, state bit 10: TRUE OUT_05; FALSE none
    {0x0020, 0x0000},  // 12, state bit 11: TRUE none; FALSE OUT_05
    {0x0008, 0x0008},  // 13, state bit 12: TRUE OUT_03; FALSE none
    {0x0008, 0x0000},  // 14, state bit 13: TRUE none; FALSE OUT_03
    {0x0040, 0x0040},  // 15, state bit 14: TRUE OUT_06; FALSE none
    {0x0004, 0x0000},  // 16, state bit 15: TRUE none; FALSE OUT_02
    {0x0004, 0x0000},  // 17, state bit 16: TRUE none; FALSE OUT_02
    {0x0001, 0x0001},  // 18, state bit 17: TRUE OUT_00; FALSE none
    {0x0002, 0x0002},  // 19, state bit 18: TRUE OUT_01; FALSE none
    {0x0000, 0x0000},  // 20, state bit 19: TRUE none; FALSE none
    {0x0000, 0x0000},  // 21, state bit 20: TRUE none; FALSE none
    {0x0000, 0x0000},  // 22, state bit 21: TRUE none; FALSE none
};

// Properties every table keeps: a value has no bit outside its mask, and every
// required and next state names exactly one state.
template <class Row, size_t N>
constexpr bool transitions_well_formed(const Row (&rows)[N]) {
    for (const Row &r : rows) {
        if ((r.in_value & ~r.in_mask) != 0) return false;
        const auto req = static_cast<uint32_t>(r.req_state);
        const auto next = static_cast<uint32_t>(r.next_state);
        if (req == 0 || (req & (req - 1)) != 0 || next == 0 || (next & (next - 1)) != 0) return false;
    }
    return true;
}
template <size_t N>
constexpr bool outputs_well_formed(const OutputRow (&rows)[N]) {
    for (const OutputRow &r : rows)
        if ((r.out_value & ~r.out_mask) != 0) return false;
    return true;
}
static_assert(transitions_well_formed(kMode1Transitions) && outputs_well_formed(kMode1Outputs));
static_assert(transitions_well_formed(kMode2Transitions) && outputs_well_formed(kMode2Outputs));
static_assert(transitions_well_formed(kMode4Transitions) && outputs_well_formed(kMode4Outputs));

}  // namespace plc::app
