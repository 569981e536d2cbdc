// The controller's view model, found by name in the manifest.
#include "host/ui/view_model.h"

#include <algorithm>
#include <cstdio>

#include "host/session/snapshot_values.h"

namespace host {

ControllerView::ControllerView(const Manifest &m) {
    mode = m.find("MODE");
    state = m.find("STATE");
    input_word = m.find("INPUT_WORD");
    output_word = m.find("OUTPUT_WORD");
    for (int bit = 0; bit < 32; ++bit) {
        char name[16];
        std::snprintf(name, sizeof name, bit <= 20 ? "IN_%02d" : "IN4_%02d", bit);
        if (const Variable *v = m.find(name)) inputs.push_back({bit, v});
    }
    for (int i = 0; i < 8; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "OUT_%02d", i);
        if (const Variable *v = m.find(name)) outputs.push_back(v);
    }
    // The timers' done cells in the order the controller packs them: TMR4's
    // before TMR3's.
    for (const char *name : {"OUT_07", "TMR1_DONE", "TMR2_DONE", "TMR4_DONE", "TMR3_DONE", "TMR5_DONE"})
        mode2_sources.push_back(m.find(name));
    for (int i = 1; i <= 5; ++i) {
        Timer t;
        t.name = "TMR" + std::to_string(i);
        t.start = m.find(t.name + "_START");
        t.done = m.find(t.name + "_DONE");
        t.elapsed = m.find(t.name + ".ET");
        if (t.start || t.done || t.elapsed) timers.push_back(t);
    }
    if (!mode && !state && inputs.empty() && outputs.empty()) {
        // Fill the snapshot with as many of the module's variables as fit.
        size_t bytes = 0;
        for (const Variable &v : m.variables()) {
            if (bytes + type_size(v.type) > PLC_DEBUG_BUFFER_SIZE) break;
            bytes += type_size(v.type);
            others.push_back(&v);
        }
    }
}

std::vector<const Variable *> ControllerView::all() const {
    std::vector<const Variable *> out{mode, state, input_word, output_word};
    for (const Input &i : inputs) out.push_back(i.variable);
    out.insert(out.end(), outputs.begin(), outputs.end());
    for (const Timer &t : timers) out.insert(out.end(), {t.start, t.done, t.elapsed});
    out.insert(out.end(), others.begin(), others.end());
    std::erase(out, nullptr);
    return out;
}

const Variable *ControllerView::input(int bit) const {
    for (const Input &i : inputs)
        if (i.bit == bit) return i.variable;
    return nullptr;
}

const Variable *ControllerView::source(int bit, uint32_t mode) const {
    if (bit <= 20) return input(bit);
    if (mode == 2) return bit - 21 < static_cast<int>(mode2_sources.size()) ? mode2_sources[bit - 21] : nullptr;
    if (mode == 4) return input(bit);
    return nullptr;
}

const Variable *ControllerView::forced_by_key(int bit, uint32_t mode) const {
    const Variable *v = source(bit, mode);
    return v ? v : input(bit);
}

bool input_bit_read(const Snapshot *snap, const ControllerView &view, int bit, const Variable *cell,
                    bool &value) {
    if (has_value(snap, view.input_word)) {
        value = ((dword_value(snap, view.input_word) >> bit) & 1u) != 0;
        return true;
    }
    if (!has_value(snap, cell)) return false;
    value = bool_value(snap, cell);
    return true;
}

std::string mode_text(const Snapshot *snap, const Variable *mode) {
    if (!has_value(snap, mode)) return "-";
    return std::to_string(dword_value(snap, mode)) + (forced_in(snap, mode) ? "*" : "");
}

std::string state_text(const Snapshot *snap, const Variable *state) {
    if (!snap || !state) return "-";
    const uint32_t word = dword_value(snap, state);
    std::string number = "none";
    if (word != 0 && (word & (word - 1)) == 0) {
        int bit = 0;
        while (!((word >> bit) & 1u)) ++bit;
        number = std::to_string(bit);
    } else if (word != 0) {
        number = "several";
    }
    return number + " (" + value_text(snap, state) + ")" + (forced_in(snap, state) ? "*" : "");
}

}  // namespace host
