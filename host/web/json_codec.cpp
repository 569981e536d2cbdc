// JSON encoding of the web monitor's API.
#include "host/web/json_codec.h"
#include "host/base/text.h"

namespace host::web {
namespace {

// Returns a view into the caller's characters, which must stay alive while the result is used.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The indent of -1 keeps the text on one line, which the event stream relies on: a line break
// inside an event would split its data field.
std::string to_text(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json error_json(const std::string &message) { return Json{{"error", message}}; }

Json manifest_json(const Manifest &manifest) {
    Json list = Json::array();
    for (const Variable &v : manifest.variables())
        list.push_back({{"index", v.index}, {"name", v.name}, {"type", type_name(v.type)}});
    return Json{{"source", manifest.source()}, {"variables", std::move(list)}};
}

std::optional<std::vector<const Variable *>> parse_names(std::string_view list, const Manifest &manifest,
                                                         std::string &error) {
    std::vector<const Variable *> out;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name.empty()) continue;
        const Variable *v = manifest.find(name);
        if (!v) {
            error = "unknown variable '" + quoted_input(name) + "'";
            return std::nullopt;
        }
        out.push_back(v);
    }
    if (out.empty())
        for (const Variable &v : manifest.variables()) out.push_back(&v);
    return out;
}

Json snapshot_json(const Snapshot &snapshot, const std::vector<const Variable *> &variables,
                   const Manifest &manifest) {
    Json values = Json::object();
    for (const Variable *v : variables) {
        auto it = snapshot.values.find(v->index);
        values[v->name] = it == snapshot.values.end() ? Json(nullptr) : Json(format_value(v->type, it->second.data()));
    }
    Json forced = Json::array();
    for (uint32_t index : snapshot.forced)
        if (const Variable *v = manifest.at(index)) forced.push_back(v->name);
    return Json{{"tick", snapshot.tick}, {"time", snapshot.host_seconds()}, {"values", std::move(values)}, {"forced", std::move(forced)}};
}

Json log_record_json(const LogRecord &record) {
    const LogEntry &e = record.entry;
    std::string text = e.text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return Json{{"id", record.id}, {"level", e.level}, {"index", e.index}, {"tick", e.tick}, {"seconds", e.seconds}, {"nanoseconds", e.nanoseconds}, {"time", format_log_time(e.seconds, e.nanoseconds, e.utc)}, {"text", text}};
}

Json status_json(const ScanStatus &s) {
    return Json{{"tick", s.tick},
                {"time", s.host_time},
                {"period_ms", s.period_ms},
                {"scan_rate", s.scan_rate},
                {"observed_period_ms", s.observed_period_ms},
                {"worst_period_ms", s.worst_period_ms},
                {"snapshots", s.snapshots},
                {"missed", s.missed}};
}

std::optional<std::string> literal_text(const Json &value) {
    // A string is taken out bare, as dump would put quotes around it. Booleans are spelled out
    // because dump would give them in lower case. Null, arrays and objects yield none.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

}  // namespace host::web
