// Loading and searching the variable manifest.
#include "host/module/manifest.h"

#include <algorithm>
#include <set>

#include "host/base/json_text.h"
#include "host/base/text.h"

namespace host {

Manifest Manifest::builtin() {
    Manifest m;
    m.source_ = "built-in table";
    for (size_t i = 0; i < builtin_manifest::kLineCount; ++i) {
        const auto &line = builtin_manifest::kLines[i];
        // The generated lines name only IEC elementary types (the module's
        // own build checks each against its cell), so the lookup cannot fail.
        m.variables_.push_back({line.index, line.name, *type_from_name(line.type)});
    }
    std::sort(m.variables_.begin(), m.variables_.end(),
              [](const Variable &a, const Variable &b) { return a.index < b.index; });
    return m;
}

std::optional<Manifest> Manifest::load(const std::string &path, std::string &error) {
    std::string text, why;
    if (!read_text_file(path, "the variable manifest", text, error)) return std::nullopt;
    const auto parsed = parse_json(text, why);
    if (!parsed) {
        error = "the variable manifest '" + path + "' is not valid JSON: " + why;
        return std::nullopt;
    }
    const nlohmann::json &doc = *parsed;
    Manifest m;
    m.source_ = path;
    if (!doc.is_object() || !doc.contains("variables") || !doc["variables"].is_array()) {
        error = "the variable manifest '" + path + "' has no \"variables\" list";
        return std::nullopt;
    }
    size_t position = 0;
    for (const auto &entry : doc["variables"]) {
        const std::string where = "the variable manifest '" + path + "', entry " + std::to_string(position++);
        if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_unsigned() ||
            !entry.contains("name") || !entry["name"].is_string() || !entry.contains("type") ||
            !entry["type"].is_string()) {
            error = where + ", needs an unsigned \"index\", a \"name\" and a \"type\"";
            return std::nullopt;
        }
        const auto type = type_from_name(entry["type"].get<std::string>());
        if (!type) {
            error = where + ", has the unknown type '" + entry["type"].get<std::string>() + "'";
            return std::nullopt;
        }
        const auto index = entry["index"].get<uint64_t>();
        m.variables_.push_back({static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)),
                                entry["name"].get<std::string>(), *type});
    }
    std::sort(m.variables_.begin(), m.variables_.end(),
              [](const Variable &a, const Variable &b) { return a.index < b.index; });
    if (!m.validate(error)) {
        error = "the variable manifest '" + path + "' " + error;
        return std::nullopt;
    }
    return m;
}

bool Manifest::validate(std::string &error) const {
    std::set<std::string> names;
    for (size_t i = 0; i < variables_.size(); ++i) {
        const Variable &v = variables_[i];
        if (v.index >= kTableSize) {
            error = "lists index " + std::to_string(v.index) + " ('" + v.name + "'), beyond the table of " +
                    std::to_string(kTableSize) + " entries";
            return false;
        }
        if (i > 0 && variables_[i - 1].index == v.index) {
            error = "lists index " + std::to_string(v.index) + " twice";
            return false;
        }
        std::string upper = v.name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (v.name.empty() || !names.insert(upper).second) {
            error = "lists the name '" + v.name + "' twice or empty";
            return false;
        }
    }
    return true;
}

const Variable *Manifest::find(std::string_view name) const {
    for (const Variable &v : variables_)
        if (equal_ignoring_case(v.name, name)) return &v;
    return nullptr;
}

const Variable *Manifest::at(uint32_t index) const {
    for (const Variable &v : variables_)
        if (v.index == index) return &v;
    return nullptr;
}

}  // namespace host
