// The live view's key handling.
#include "host/live_input.h"

#include "host/snapshot_values.h"

namespace host {

std::vector<std::string> LiveKeys::help() {
    return {"Keys: bit number + Enter toggles that input's force, bit number + u releases it,",
            "      R toggles the reset input IN_13, U releases every force, q quits."};
}

bool LiveKeys::on_key(int key, os::RawTerminal &terminal) {
    if (key == 'q' || key == 'Q') return false;
    if (key >= '0' && key <= '9') {
        if (entry_.size() < 2) entry_ += static_cast<char>(key);
        return true;
    }
    if (key == 127 || key == 8) {
        if (!entry_.empty()) entry_.pop_back();
        return true;
    }
    if (key == 27) {
        // Escape clears the entry; the rest of an escape sequence (an arrow
        // key, say) arrives at once and is dropped with it.
        while (terminal.read_key(5) >= 0) {
        }
        entry_.clear();
        return true;
    }
    if (key == 'R' || key == 'r') {
        toggle(13);
        return true;
    }
    if (key == 'U') {
        runner_.session().release_all();
        message_ = "released every force";
        return true;
    }
    if (key == '\r' || key == '\n' || key == ' ' || key == 'u') {
        if (entry_.empty()) return true;
        const int bit = std::stoi(entry_);
        entry_.clear();
        if (key == 'u') release(bit);
        else toggle(bit);
    }
    return true;
}

void LiveKeys::toggle(int bit) {
    const Variable *v = view_.input(bit);
    if (!v) {
        message_ = "there is no input with bit number " + std::to_string(bit);
        return;
    }
    const auto snap = runner_.latest();
    const bool now = snap && bool_value(&*snap, v);
    runner_.session().force(v->index, Bytes{static_cast<uint8_t>(now ? 0 : 1)});
    message_ = "forcing " + v->name + "=" + (now ? "FALSE" : "TRUE");
}

void LiveKeys::release(int bit) {
    const Variable *v = view_.input(bit);
    if (!v) {
        message_ = "there is no input with bit number " + std::to_string(bit);
        return;
    }
    runner_.session().release(v->index);
    message_ = "released " + v->name + " (it keeps its last value: nothing in the controller writes inputs)";
}

}  // namespace host
