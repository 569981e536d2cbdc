// Name matching for the live view's prompts.
#include "host/module/name_match.h"

#include <cctype>

namespace host {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && equal_ignoring_case(name.substr(0, prefix.size()), prefix);
}

bool contains_ignoring_case(std::string_view name, std::string_view part) {
    for (size_t at = 0; at + part.size() <= name.size(); ++at)
        if (equal_ignoring_case(name.substr(at, part.size()), part)) return true;
    return false;
}

}  // namespace

std::vector<const Variable *> matching_names(const std::vector<const Variable *> &candidates, std::string_view typed) {
    std::vector<const Variable *> out;
    for (const Variable *v : candidates)
        if (starts_with_ignoring_case(v->name, typed)) out.push_back(v);
    if (!out.empty()) return out;
    for (const Variable *v : candidates)
        if (contains_ignoring_case(v->name, typed)) out.push_back(v);
    return out;
}

std::string completion(const std::vector<const Variable *> &matches, std::string_view typed) {
    if (matches.size() == 1) return matches.front()->name;
    if (matches.empty() || !starts_with_ignoring_case(matches.front()->name, typed)) return std::string(typed);
    std::string common = matches.front()->name;
    for (const Variable *v : matches) {
        size_t n = 0;
        while (n < common.size() && n < v->name.size() && lower(common[n]) == lower(v->name[n])) ++n;
        common.resize(n);
    }
    return common.size() > typed.size() ? common : std::string(typed);
}

}  // namespace host
