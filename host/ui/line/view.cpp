// The line view.
#include "host/ui/line/view.h"

#include "host/base/text.h"

#include <algorithm>
#include <cstdio>

#include "host/session/snapshot_values.h"
#include "host/ui/status_text.h"

namespace host {

LineView::LineView(Runner &runner, const Manifest &manifest, const std::vector<const Variable *> &watch)
    : runner_(runner), view_(manifest), shown_vars_(view_.all()), manifest_(manifest) {
    for (const auto &t : view_.timers)
        if (t.elapsed) quiet_.insert(t.elapsed->index);
    for (const Variable *v : watch) {
        quiet_.erase(v->index);  // asked for by name: every change counts
        if (std::find(shown_vars_.begin(), shown_vars_.end(), v) == shown_vars_.end()) shown_vars_.push_back(v);
    }
}

void LineView::show(const Variable *v) {
    if (std::find(shown_vars_.begin(), shown_vars_.end(), v) != shown_vars_.end()) return;
    shown_vars_.push_back(v);
    quiet_.erase(v->index);
}

std::vector<std::string> LineView::changes() {
    std::vector<std::string> out;
    for (const LogEntry &e : runner_.log().poll()) out.push_back("log " + format_log_entry(e));
    const size_t forces = runner_.session().force_table().size();
    if (forces != forces_) {
        forces_ = forces;
        out.push_back("forces: " + (forces ? forced_count_text(forces) : std::string("none")) +
                      " (the command forces lists them)");
    }
    const double now = runner_.clock().seconds();
    for (const DeviceHealth &d : runner_.devices().devices()) {
        // The state without its figures, so that a line comes only when it changes.
        const std::string state = d.connected ? "connected" : d.lost_since ? "lost"
                                                                           : "connecting";
        std::string &told = device_[d.name];
        if (told == state) continue;
        told = state;
        std::string line = "device " + d.name + ": " + device_state_text(d, now);
        if (const std::string error = device_error_text(d); !error.empty()) line += "; " + error;
        out.push_back(line);
    }
    for (const Snapshot &snap : runner_.take_snapshots()) {
        std::string changed;
        for (const Variable *v : shown_vars_) {
            if (quiet_.count(v->index)) continue;
            const std::string now = marked_value_text(&snap, v);
            auto old = shown_.find(v->index);
            if (old != shown_.end() && old->second == now) continue;
            shown_[v->index] = now;
            changed += " " + v->name + "=" + now;
        }
        if (changed.empty()) continue;
        std::string head;
        if (view_.mode) head += "  MODE " + mode_text(&snap, view_.mode);
        if (view_.state) head += "  STATE " + state_text(&snap, view_.state);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%9s s  tick %-7u", seconds_text(snap.host_ns).c_str(), snap.tick);
        out.push_back(stamp + head + "  |" + changed);
    }
    return out;
}

}  // namespace host
