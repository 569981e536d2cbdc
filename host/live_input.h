// The live view's keys: typing a bit number forces and releases inputs, and a
// few letters act at once. Each key changes the run through the runner's debug
// session and leaves a message saying what it did.
#pragma once

#include <string>
#include <vector>

#include "host/os.h"
#include "host/runner.h"
#include "host/view_model.h"

namespace host {

class LiveKeys {
public:
    LiveKeys(Runner &runner, const ControllerView &view) : runner_(runner), view_(view) {}

    // Handles one key read from the terminal; returns false when the key asks
    // to quit. The terminal is read further to drop the rest of an escape
    // sequence.
    bool on_key(int key, os::RawTerminal &terminal);

    // The key help, one line per entry.
    static std::vector<std::string> help();

    const std::string &entry() const { return entry_; }
    const std::string &message() const { return message_; }

private:
    void toggle(int bit);
    void release(int bit);

    Runner &runner_;
    const ControllerView &view_;
    std::string entry_;    // the bit number typed so far
    std::string message_;  // what the last action did, or why it did nothing
};

}  // namespace host
