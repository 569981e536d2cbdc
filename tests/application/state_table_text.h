// The readable form of a table row: which cell stands behind each input bit
// of a transition row and what the row requires of it, the states it joins,
// and which cells an output row sets. The tests print a row this way and
// check it against the readable columns of state_table_rows.txt, so the
// tables themselves need no hand-written comment per row.
#pragma once

#include <cstdint>
#include <string>

namespace app_test {

// The cell behind input bit b (0 to 31) in a mode: bits 0 to 20 are the common
// inputs, bits 21 and up the mode's own; "" for a bit that no cell supplies.
inline std::string input_cell(int mode, int b) {
    static const char *const mode2[] = {"OUT_07", "TMR1_DONE", "TMR2_DONE", "TMR4_DONE", "TMR3_DONE", "TMR5_DONE"};
    std::string n = std::to_string(b);
    if (n.size() < 2) n = "0" + n;
    if (b <= 20) return "IN_" + n;
    if (mode == 2 && b - 21 < 6) return mode2[b - 21];
    if (mode == 4 && b <= 28) return "IN4_" + n;
    return "";
}

// The cell behind output bit b (0 to 12).
inline std::string output_cell(int b) {
    static const char *const coupling[] = {"OUT_07", "TMR1_START", "TMR2_START", "TMR4_START", "TMR3_START",
                                           "TMR5_START"};
    if (b <= 6) return "OUT_0" + std::to_string(b);
    if (b <= 12) return coupling[b - 7];
    return "";
}

// The number of the state whose only bit is set in s, or -1.
inline int state_number(uint32_t s) {
    if (s == 0 || (s & (s - 1)) != 0) return -1;
    int n = 0;
    while (s >>= 1) ++n;
    return n;
}

inline void append_item(std::string &list, const std::string &item) {
    if (!list.empty()) list += ", ";
    list += item;
}

// "IN_04 TRUE, IN_14 FALSE" for the mask's bits in ascending order.
inline std::string describe_condition(int mode, uint32_t mask, uint32_t value) {
    std::string text;
    for (int b = 0; b < 32; ++b) {
        if ((mask >> b & 1u) == 0) continue;
        const std::string cell = input_cell(mode, b);
        append_item(text, (cell.empty() ? "bit " + std::to_string(b) : cell) + ((value >> b & 1u) ? " TRUE" : " FALSE"));
    }
    return text;
}

// "2 -> 5, then mode 2, state 0": a next state that hands over to another mode
// names where the scan goes on.
inline std::string describe_move(int mode, uint32_t required, uint32_t next) {
    const int from = state_number(required);
    const int to = state_number(next);
    std::string text = std::to_string(from) + " -> " + std::to_string(to);
    if (mode == 1 && to == 5) text += ", then mode 2, state 0";
    if (mode == 1 && to == 6) text += ", then mode 4, state 0";
    if (mode == 2 && to == 30) text += ", then mode 1, state 2";
    if (mode == 4 && to == 21) text += ", then mode 1, state 2";
    return text;
}

// The cells an output row sets to the given value, in bit order, or "none".
inline std::string describe_cells(uint16_t mask, uint16_t value, bool set_true) {
    std::string text;
    for (int b = 0; b < 16; ++b) {
        if ((mask >> b & 1u) == 0 || ((value >> b & 1u) != 0) != set_true) continue;
        const std::string cell = output_cell(b);
        append_item(text, cell.empty() ? "bit " + std::to_string(b) : cell);
    }
    return text.empty() ? "none" : text;
}

}  // namespace app_test
