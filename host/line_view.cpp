// The line view.
#include "host/line_view.h"

#include <cstdio>

#include "host/snapshot_values.h"

namespace host {

LineView::LineView(Runner &runner, const Manifest &manifest) : runner_(runner), view_(manifest) {
    for (const auto &t : view_.timers)
        if (t.elapsed) quiet_.insert(t.elapsed->index);
}

void LineView::print_changes() {
    for (const LogEntry &e : runner_.log().poll()) std::printf("log %s\n", format_log_entry(e).c_str());
    for (const Snapshot &snap : runner_.take_snapshots()) {
        std::string changed;
        for (const Variable *v : view_.all()) {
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
        std::printf("%9.3f s  tick %-7u%s  |%s\n", snap.host_time, snap.tick, head.c_str(), changed.c_str());
    }
    std::fflush(stdout);
}

}  // namespace host
