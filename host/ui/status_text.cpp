// The force table's and the device health's texts.
#include "host/ui/status_text.h"

#include <cstdio>

namespace host {

std::vector<ForceRow> force_rows(const DebugSession &session, const Manifest &manifest, double now) {
    std::vector<ForceRow> rows;
    for (const ForceRecord &record : session.force_table()) {
        const Variable *v = manifest.at(record.index);
        if (!v) continue;
        ForceRow row;
        row.name = v->name;
        row.value = record.value.size() >= type_size(v->type) ? format_value(v->type, record.value.data()) : "?";
        row.source = record.origin.source.empty() ? "tool" : record.origin.source;
        row.age = std::max(0.0, now - record.origin.host_time);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string force_row_text(const ForceRow &row) {
    char age[32];
    std::snprintf(age, sizeof age, "%.1f s ago", row.age);
    return row.name + "=" + row.value + "  " + row.source + ", " + age;
}

std::string forced_count_text(size_t forces) { return forces ? std::to_string(forces) + " forced" : ""; }

std::string device_state_text(const DeviceHealth &d, double now) {
    char text[160];
    const std::string errors = std::to_string(d.errors) + (d.errors == 1 ? " error" : " errors");
    if (d.connected && d.poll_rate > 0) {
        std::snprintf(text, sizeof text, "connected, %.1f polls/s, %s", d.poll_rate, errors.c_str());
    } else if (d.connected) {
        return "connected, " + errors;
    } else if (d.lost_since) {
        std::snprintf(text, sizeof text, "LOST since %.1f s (%.1f s ago), %s", *d.lost_since,
                      std::max(0.0, now - *d.lost_since), errors.c_str());
    } else {
        return "connecting";
    }
    return text;
}

std::string device_error_text(const DeviceHealth &d) {
    if (d.connected || d.last_error.empty()) return "";
    return "last error: " + d.last_error;
}

std::string cut_at_word(const std::string &text, size_t width) {
    if (text.size() <= width) return text;
    if (width <= 3) return text.substr(0, width);
    const size_t room = width - 3;
    size_t cut = text.rfind(' ', room);
    // A cut that would leave too little is made inside the word instead.
    if (cut == std::string::npos || cut < room / 2) cut = room;
    std::string out = text.substr(0, cut);
    while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ':')) out.pop_back();
    return out + "...";
}

}  // namespace host
