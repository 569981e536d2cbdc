// Parsing forces, releases and scenario files.
#include "host/scenario/scenario.h"

#include <istream>

#include "host/base/text.h"

namespace host {

std::string unknown_variable_message(const std::string &name) {
    return "unknown variable '" + quoted_input(name) + "' (plc_host vars lists them all)";
}

std::optional<std::vector<std::string>> split_words(const std::string &line, std::string &error) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            word += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word) words.push_back(word), word.clear(), in_word = false;
            continue;
        }
        if (c == '#' && !in_word) break;  // the rest of the line is a comment
        if (c == '\'' || c == '"') quote = c;
        word += c;
        in_word = true;
    }
    if (quote) {
        error = "a quoted value is not closed";
        return std::nullopt;
    }
    if (in_word) words.push_back(word);
    return words;
}

std::optional<std::pair<const Variable *, Bytes>> parse_assignment(const std::string &word,
                                                                   const Manifest &manifest,
                                                                   std::string &error) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "expected NAME=VALUE, got '" + quoted_input(word) + "'";
        return std::nullopt;
    }
    const std::string name = word.substr(0, eq);
    const Variable *v = manifest.find(name);
    if (!v) {
        error = unknown_variable_message(name);
        return std::nullopt;
    }
    std::string why;
    auto value = parse_value(v->type, word.substr(eq + 1), why);
    if (!value) {
        error = v->name + ": " + why;
        return std::nullopt;
    }
    return std::make_pair(v, std::move(*value));
}

std::optional<Action> parse_action(const std::vector<std::string> &words, const Manifest &manifest,
                                   std::string &error) {
    if (words.empty()) {
        error = "expected force, release or stop";
        return std::nullopt;
    }
    Action action;
    for (size_t i = 0; i < words.size(); ++i) action.text += (i ? " " : "") + words[i];
    const std::string &verb = words[0];
    if (equal_ignoring_case(verb, "force")) {
        action.kind = Action::Kind::Force;
        if (words.size() < 2) {
            error = "force needs at least one NAME=VALUE";
            return std::nullopt;
        }
        for (size_t i = 1; i < words.size(); ++i) {
            auto assignment = parse_assignment(words[i], manifest, error);
            if (!assignment) return std::nullopt;
            // One step is one moment: two values for one variable in it
            // would silently keep the last.
            for (const auto &earlier : action.forces) {
                if (earlier.first == assignment->first) {
                    error = assignment->first->name + " is forced twice in one step";
                    return std::nullopt;
                }
            }
            action.forces.push_back(std::move(*assignment));
        }
        return action;
    }
    if (equal_ignoring_case(verb, "release")) {
        if (words.size() < 2) {
            error = "release needs a variable name or 'all'";
            return std::nullopt;
        }
        if (words.size() == 2 && equal_ignoring_case(words[1], "all")) {
            action.kind = Action::Kind::ReleaseAll;
            return action;
        }
        action.kind = Action::Kind::Release;
        for (size_t i = 1; i < words.size(); ++i) {
            const Variable *v = manifest.find(words[i]);
            if (!v) {
                error = unknown_variable_message(words[i]);
                return std::nullopt;
            }
            action.releases.push_back(v);
        }
        return action;
    }
    if (equal_ignoring_case(verb, "stop") || equal_ignoring_case(verb, "quit")) {
        if (words.size() != 1) {
            error = "stop takes nothing after it";
            return std::nullopt;
        }
        action.kind = Action::Kind::Stop;
        return action;
    }
    error = "expected force, release or stop, got '" + quoted_input(verb) + "'";
    return std::nullopt;
}

bool stops_itself(const std::vector<Step> &steps) {
    for (const Step &step : steps)
        if (!step.check && step.action.kind == Action::Kind::Stop) return true;
    return false;
}

std::optional<Check> parse_check(const std::vector<std::string> &words, const Manifest &manifest,
                                 std::string &error) {
    Check check;
    if (words.empty() || !(equal_ignoring_case(words[0], "wait") || equal_ignoring_case(words[0], "expect"))) {
        error = "expected wait or expect";
        return std::nullopt;
    }
    for (size_t i = 0; i < words.size(); ++i) check.text += (i ? " " : "") + words[i];
    check.kind = equal_ignoring_case(words[0], "wait") ? Check::Kind::Wait : Check::Kind::Expect;
    size_t end = words.size();
    if (check.kind == Check::Kind::Wait) {
        // The limit comes last: "within TIME".
        if (end < 3 || !equal_ignoring_case(words[end - 2], "within")) {
            error = "wait needs NAME=VALUE... and a limit at the end: 'within TIME'";
            return std::nullopt;
        }
        std::string why;
        auto within = parse_duration(words[end - 1], why);
        if (!within) {
            error = "within: " + why;
            return std::nullopt;
        }
        check.within_ns = *within;
        end -= 2;
    }
    if (end < 2) {
        error = words[0] + " needs at least one NAME=VALUE";
        return std::nullopt;
    }
    const std::vector<std::string> conditions(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t i = 1; i < end;) {
        auto condition = parse_condition(conditions, i, manifest, error);
        if (!condition) return std::nullopt;
        check.conditions.push_back(std::move(*condition));
    }
    return check;
}

std::optional<std::vector<Step>> parse_scenario(std::istream &in, const std::string &name,
                                                const Manifest &manifest, std::string &error) {
    std::vector<Step> steps;
    std::string line;
    int number = 0;
    int64_t previous = 0;
    while (std::getline(in, line)) {
        ++number;
        auto fail = [&](const std::string &why) -> std::optional<std::vector<Step>> {
            error = name + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        std::string why;
        auto words = split_words(line, why);
        if (!words) return fail(why);
        if (words->empty()) continue;
        const std::string &first = (*words)[0];
        Step step;
        step.line = number;
        size_t body = 0;  // where the action or check begins
        if (equal_ignoring_case(first, "wait") || equal_ignoring_case(first, "expect")) {
            // A check on its own line follows the previous step at once.
            step.relative = true;
        } else {
            if (words->size() < 3 || !(equal_ignoring_case(first, "at") || equal_ignoring_case(first, "after")))
                return fail("expected 'at TIME ACTION', 'after TIME ACTION', 'wait ...' or 'expect ...', got '" +
                            quoted_input(line) + "'");
            step.relative = equal_ignoring_case(first, "after");
            auto when = parse_duration((*words)[1], why);
            if (!when) return fail(why);
            if (step.relative)
                step.delay_ns = *when;
            else
                step.at_ns = *when;
            body = 2;
        }
        if (step.relative) step.at_ns = previous + step.delay_ns;
        if (step.at_ns < previous)
            return fail("time " + quoted_input((*words)[1]) + " lies before the previous step; steps must be in time order");
        const std::vector<std::string> rest(words->begin() + static_cast<std::ptrdiff_t>(body), words->end());
        if (equal_ignoring_case(rest[0], "wait") || equal_ignoring_case(rest[0], "expect")) {
            auto check = parse_check(rest, manifest, why);
            if (!check) return fail(why);
            step.check = std::move(*check);
        } else {
            auto action = parse_action(rest, manifest, why);
            if (!action) return fail(why);
            step.action = std::move(*action);
        }
        previous = step.at_ns;
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace host
