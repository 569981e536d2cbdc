// The controller's view model: which of the manifest's variables the views
// show and how they group them (mode and state, the input bits, the outputs,
// the five timers), found by name. A module whose manifest lacks the
// controller's names gets a plain list of as many of its variables as one
// snapshot holds instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"

namespace host {

struct ControllerView {
    struct Input {
        int bit;  // the bit of the input word the controller packs it into
        const Variable *variable;
    };
    struct Timer {
        std::string name;
        const Variable *start = nullptr, *done = nullptr, *elapsed = nullptr;
    };

    explicit ControllerView(const Manifest &manifest);

    // Every variable shown, once each, for registering them as watched.
    std::vector<const Variable *> all() const;
    // The input cell with this bit number, or null.
    const Variable *input(int bit) const;
    // The cell the controller packs into this input bit when MODE has this
    // value: in mode 2 bits 21 to 26 hold its own output bit 7 and the five
    // timers' done cells, in mode 4 bits 21 to 28 the cells IN4_21 to IN4_28.
    // Null where the controller writes nothing into the bit in that mode: the
    // bit then keeps what an earlier mode left in it.
    const Variable *source(int bit, uint32_t mode) const;
    // The cell a key for this bit forces in that mode: the source, else the
    // input cell (IN4_21 to IN4_28 where the mode reads nothing there, ready
    // for mode 4).
    const Variable *forced_by_key(int bit, uint32_t mode) const;

    const Variable *mode = nullptr, *state = nullptr, *input_word = nullptr, *output_word = nullptr;
    std::vector<Input> inputs;
    std::vector<const Variable *> outputs;
    std::vector<Timer> timers;
    std::vector<const Variable *> others;
    // The mode 2 sources of input bits 21 to 26, in bit order; null where the
    // manifest lacks one.
    std::vector<const Variable *> mode2_sources;
};

// What the controller read at this input bit in the scan the snapshot shows:
// the bit of INPUT_WORD, which is what its transitions test, or, without
// INPUT_WORD in the snapshot, the value of the cell itself. Returns false when
// neither is known.
bool input_bit_read(const Snapshot *snap, const ControllerView &view, int bit, const Variable *cell,
                    bool &value);

// MODE as a plain number (its values 1, 2 and 4 read best that way), with the
// force mark.
std::string mode_text(const Snapshot *snap, const Variable *mode);

// The state's number (the index of the state word's one set bit, "none" or
// "several"), then the word itself, with the force mark.
std::string state_text(const Snapshot *snap, const Variable *state);

}  // namespace host
