// Step 7 of a scan: the blocks of modes 1, 2 and 4.
//
// Each block searches its transition table for the first row that matches
// INPUT_WORD and STATE, applies at most one transition, switches the mode when
// the new state is its hand-over state, and otherwise composes OUTPUT_WORD
// from the output rows of the state bits that are set.
#include <cstddef>

#include "application/program_scan.h"

namespace plc::app {

namespace {

// The transition search over the n rows of one mode.
//
// IDX_ROW counts the rows tested and a match sets it to n, which ends the
// search. While IDX_ROW is forced it can neither advance nor be set to n, so
// the search ends as soon as the index fails to advance, and it never makes
// more than n passes: with IDX_ROW forced to a row number v from 1 to n - 1
// row v alone is tested, once; with a forced value below 1 (no such row) no
// row is tested; with a forced value of n or more the search ends before its
// first pass. A match always ends the search, so a block makes at most one
// transition per scan.
template <class State, size_t N>
void search_transitions(PROGRAMZANDRIX &p, const plc::ArrayCell<IEC_DWORD, N> &in_value,
                        const plc::ArrayCell<IEC_DWORD, N> &in_mask, const plc::ArrayCell<State, N> &req_state,
                        const plc::ArrayCell<State, N> &next_state) {
    constexpr int n = static_cast<int>(N);
    const IEC_DWORD input = plc::get(p.INPUT_WORD);
    const IEC_DWORD state = plc::get(p.STATE);
    plc::set(p.IDX_ROW, IEC_INT{0});
    for (int pass = 0; pass < n; ++pass) {
        const int idx = plc::get(p.IDX_ROW);
        if (idx > n - 1) break;
        plc::set(p.IDX_ROW, static_cast<IEC_INT>(idx + 1));
        const int r = plc::get(p.IDX_ROW);
        if (r >= 1 && r <= n) {
            const auto i = static_cast<size_t>(r - 1);
            const IEC_DWORD req = plc::get(req_state, i);
            if ((input & plc::get(in_mask, i)) == plc::get(in_value, i) && (state & req) == req) {
                plc::set(p.STATE, static_cast<IEC_DWORD>(plc::get(next_state, i)));
                plc::set(p.IDX_ROW, static_cast<IEC_INT>(n));
                break;
            }
        }
        // An index that did not advance is forced: another pass would test
        // the same row against the same inputs, so the search ends here.
        if (r == idx) break;
    }
}

// The output composition over the k output rows of one mode: row i applies
// while state bit i - 1 is set, later rows overriding earlier ones on the
// bits that both masks select. Bits outside every applied mask keep their
// value from earlier scans.
template <size_t K>
void compose_outputs(PROGRAMZANDRIX &p, const plc::ArrayCell<IEC_WORD, K> &out_value,
                     const plc::ArrayCell<IEC_WORD, K> &out_mask) {
    set_loop_index(p.IDX_OUT, 1);
    for (size_t i = 0; i < K; ++i) {
        const IEC_DWORD weight = plc::get(p.BIT_WEIGHT, i);
        if ((plc::get(p.STATE) & weight) != weight) continue;
        const IEC_WORD mask = plc::get(out_mask, i);
        const IEC_WORD value = plc::get(out_value, i);
        plc::set(p.OUTPUT_WORD, static_cast<IEC_WORD>((plc::get(p.OUTPUT_WORD) & ~mask) | (value & mask)));
    }
    set_loop_index(p.IDX_OUT, static_cast<int>(K) + 1);
}

// A hand-over: the two stores are guarded separately, so a forced MODE keeps
// its value while STATE still moves.
void switch_mode(PROGRAMZANDRIX &p, IEC_BYTE mode, IEC_DWORD state) {
    plc::set(p.MODE, mode);
    plc::set(p.STATE, state);
}

constexpr IEC_BYTE kMode1 = 1;
constexpr IEC_BYTE kMode2 = 2;
constexpr IEC_BYTE kMode4 = 4;

// The states that hand over to another mode, and the state the next mode
// starts in.
constexpr IEC_DWORD kEnterMode2 = 0x00000020;
constexpr IEC_DWORD kEnterMode4 = 0x00000040;
constexpr IEC_DWORD kLeaveMode2 = 0x40000000;
constexpr IEC_DWORD kLeaveMode4 = 0x00200000;
constexpr IEC_DWORD kFirstState = 0x00000001;
constexpr IEC_DWORD kReturnState = 0x00000004;

}  // namespace

void run_mode_blocks(PROGRAMZANDRIX &p) {
    if (plc::get(p.MODE) == kMode1) {
        search_transitions(p, p.MODE1_IN_VALUE, p.MODE1_IN_MASK, p.MODE1_REQ_STATE, p.MODE1_NEXT_STATE);
        const IEC_DWORD state = plc::get(p.STATE);
        if (state == kEnterMode2)
            switch_mode(p, kMode2, kFirstState);
        else if (state == kEnterMode4)
            switch_mode(p, kMode4, kFirstState);
        if (plc::get(p.MODE) == kMode1) compose_outputs(p, p.MODE1_OUT_VALUE, p.MODE1_OUT_MASK);
    }
    if (plc::get(p.MODE) == kMode2) {
        search_transitions(p, p.MODE2_IN_VALUE, p.MODE2_IN_MASK, p.MODE2_REQ_STATE, p.MODE2_NEXT_STATE);
        if (plc::get(p.STATE) == kLeaveMode2) switch_mode(p, kMode1, kReturnState);
        if (plc::get(p.MODE) == kMode2) compose_outputs(p, p.MODE2_OUT_VALUE, p.MODE2_OUT_MASK);
    }
    if (plc::get(p.MODE) == kMode4) {
        search_transitions(p, p.MODE4_IN_VALUE, p.MODE4_IN_MASK, p.MODE4_REQ_STATE, p.MODE4_NEXT_STATE);
        if (plc::get(p.STATE) == kLeaveMode4) switch_mode(p, kMode1, kReturnState);
        if (plc::get(p.MODE) == kMode4) compose_outputs(p, p.MODE4_OUT_VALUE, p.MODE4_OUT_MASK);
    }
}

}  // namespace plc::app
