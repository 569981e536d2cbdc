// JSON documents the tool reads (the variable manifest, the mapping file):
// parsed with nlohmann-json, and a syntax error told by line and column.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

// The document, or none and "line L, column C: what is wrong" (a byte order
// mark at the start is skipped).
std::optional<nlohmann::json> parse_json(std::string_view text, std::string &error);

}  // namespace host
