// The controller's view model: which of the manifest's variables the views
// show and how they group them (mode and state, the input bits, the outputs,
// the five timers), found by name. A module whose manifest lacks the
// controller's names gets a plain list of as many of its variables as one
// snapshot holds instead.
#pragma once

#include <string>
#include <vector>

#include "host/manifest.h"
#include "host/session.h"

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
    // The input with this bit number, or null.
    const Variable *input(int bit) const;

    const Variable *mode = nullptr, *state = nullptr, *input_word = nullptr, *output_word = nullptr;
    std::vector<Input> inputs;
    std::vector<const Variable *> outputs;
    std::vector<Timer> timers;
    std::vector<const Variable *> others;
};

// MODE as a plain number (its values 1, 2 and 4 read best that way), with the
// force mark.
std::string mode_text(const Snapshot *snap, const Variable *mode);

// The state's number (the index of the state word's one set bit, "none" or
// "several"), then the word itself, with the force mark.
std::string state_text(const Snapshot *snap, const Variable *state);

}  // namespace host
