// Parsing JSON with the place of a syntax error.
#include "host/base/json_text.h"

#include "host/base/text.h"

namespace host {

std::optional<nlohmann::json> parse_json(std::string_view text, std::string &error) {
    text = without_bom(text);
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error &e) {
        // e.byte counts from 1 and points just past the offending character.
        const size_t at = std::min(text.size(), e.byte > 0 ? e.byte - 1 : 0);
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at; ++i) {
            if (text[i] == '\n')
                ++line, column = 1;
            else
                ++column;
        }
        // The library's text begins with its own label and place; the reason
        // follows the place.
        std::string reason = e.what();
        if (const size_t place = reason.find("column "); place != std::string::npos) {
            if (const size_t colon = reason.find(": ", place); colon != std::string::npos)
                reason = reason.substr(colon + 2);
        } else if (const size_t label = reason.find("] "); label != std::string::npos) {
            reason = reason.substr(label + 2);
        }
        // The library repeats what it last read, which may be a whole huge
        // literal.
        const std::string_view kLastRead = "last read: '";
        if (const size_t read = reason.find(kLastRead); read != std::string::npos && reason.back() == '\'') {
            const size_t from = read + kLastRead.size();
            reason = reason.substr(0, from) + quoted_input(std::string_view(reason).substr(from, reason.size() - from - 1)) +
                     "'";
        }
        error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
        return std::nullopt;
    } catch (const nlohmann::json::exception &e) {
        // Well-formed text the library still cannot hold, such as a number
        // beyond a double's range: its message names the literal, which may
        // be huge.
        std::string reason = e.what();
        if (const size_t label = reason.find("] "); label != std::string::npos) reason = reason.substr(label + 2);
        error = quoted_input(reason);
        return std::nullopt;
    }
}

}  // namespace host
