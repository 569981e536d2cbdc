// Scenario conditions: parsing, testing and describing them.
#include "host/scenario/condition.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/scenario/scenario.h"
#include "host/scenario/scenario_player.h"

namespace host {
namespace {

// A value as a number of its type's kind, for ordering and distances.
struct Number {
    enum class Kind {
        Signed,
        Unsigned,
        Floating
    } kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    long double f = 0;
    long double as_long_double() const {
        return kind == Kind::Signed     ? static_cast<long double>(i)
               : kind == Kind::Unsigned ? static_cast<long double>(u)
                                        : f;
    }
};

template <class T>
T read_as(const Bytes &b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
    return v;
}

bool is_ordered(Type t) { return t != Type::BOOL && t != Type::STRING; }
bool is_floating(Type t) { return t == Type::REAL || t == Type::LREAL; }

Number number_of(Type t, const Bytes &b) {
    Number n;
    switch (t) {
        case Type::REAL: n.kind = Number::Kind::Floating, n.f = read_as<float>(b); break;
        case Type::LREAL: n.kind = Number::Kind::Floating, n.f = read_as<double>(b); break;
        // A SINT is a signed byte: its sign is meant to carry into the number.
        case Type::SINT: n.i = read_as<int8_t>(b); break;  // NOLINT(bugprone-signed-char-misuse)
        case Type::INT: n.i = read_as<int16_t>(b); break;
        case Type::DINT: n.i = read_as<int32_t>(b); break;
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT: n.i = read_as<int64_t>(b); break;
        case Type::TIME:
            // Seconds, then nanoseconds: one count of nanoseconds.
            if (b.size() >= 8) {
                int32_t sec, nsec;
                std::memcpy(&sec, b.data(), 4);
                std::memcpy(&nsec, b.data() + 4, 4);
                n.i = int64_t{sec} * 1000000000 + nsec;
            }
            break;
        default: n.kind = Number::Kind::Unsigned, n.u = unsigned_value(t, b.data()); break;
    }
    return n;
}

// -1, 0 or 1; nullopt when the two do not compare (a NaN).
std::optional<int> compare(Type t, const Bytes &a, const Bytes &b) {
    const Number x = number_of(t, a), y = number_of(t, b);
    switch (x.kind) {
        case Number::Kind::Signed: return x.i < y.i ? -1 : x.i > y.i ? 1
                                                                     : 0;
        case Number::Kind::Unsigned: return x.u < y.u ? -1 : x.u > y.u ? 1
                                                                       : 0;
        case Number::Kind::Floating:
            if (std::isnan(x.f) || std::isnan(y.f)) return std::nullopt;
            return x.f < y.f ? -1 : x.f > y.f ? 1
                                              : 0;
    }
    return std::nullopt;
}

bool equal(const Condition &c, const Bytes &seen) {
    const Type t = c.variable->type;
    if (!is_ordered(t)) return same_value(t, seen, c.value);
    if (c.tolerance) {
        const long double d = std::fabs(number_of(t, seen).as_long_double() - number_of(t, c.value).as_long_double());
        return !std::isnan(d) && d <= number_of(t, *c.tolerance).as_long_double();
    }
    if (!is_floating(t)) return compare(t, seen, c.value) == 0;
    // A few units in the last place of the type: what a value typed in
    // decimal and the same value computed by the controller may differ by.
    const long double x = number_of(t, seen).f, y = number_of(t, c.value).f;
    if (std::isnan(x) || std::isnan(y)) return false;
    if (std::isinf(x) || std::isinf(y)) return x == y;
    const long double epsilon = t == Type::REAL ? FLT_EPSILON : DBL_EPSILON;
    return std::fabs(x - y) <= 4 * epsilon * std::max(std::fabs(x), std::fabs(y));
}

const char *op_text(CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return "=";
        case CompareOp::Ne: return "<>";
        case CompareOp::Lt: return "<";
        case CompareOp::Le: return "<=";
        case CompareOp::Gt: return ">";
        case CompareOp::Ge: return ">=";
        case CompareOp::In: return "in";
    }
    return "?";
}

bool is_op_char(char c) { return c == '<' || c == '>' || c == '='; }

// The operator at the start of text, and its length; none when text does not
// start with one.
std::optional<CompareOp> leading_op(const std::string &text, size_t &length) {
    static const std::pair<const char *, CompareOp> kOps[] = {{"<>", CompareOp::Ne}, {"<=", CompareOp::Le}, {">=", CompareOp::Ge}, {"=", CompareOp::Eq}, {"<", CompareOp::Lt}, {">", CompareOp::Gt}};
    for (const auto &[spelling, op] : kOps) {
        if (text.rfind(spelling, 0) == 0) {
            length = std::strlen(spelling);
            return op;
        }
    }
    return std::nullopt;
}

std::optional<Bytes> typed(const Variable *v, const std::string &text, std::string &error) {
    std::string why;
    auto value = parse_value(v->type, text, why);
    if (!value) error = v->name + ": " + why;
    return value;
}

}  // namespace

std::optional<Condition> parse_condition(const std::vector<std::string> &words, size_t &at, const Manifest &manifest,
                                         std::string &error) {
    const std::string &word = words[at];
    size_t op_at = 0;
    while (op_at < word.size() && !is_op_char(word[op_at])) ++op_at;
    const std::string name = word.substr(0, op_at);
    // A word that is only an operator and a value has lost its name.
    if (name.empty()) {
        error = "expected NAME=VALUE, got '" + word + "'";
        return std::nullopt;
    }
    Condition c;
    c.variable = manifest.find(name);
    if (!c.variable) {
        error = unknown_variable_message(name);
        return std::nullopt;
    }
    const Type type = c.variable->type;
    size_t next = at + 1;
    std::string rest = word.substr(op_at);
    if (rest.empty()) {
        // The operator stands apart: "NAME in LO..HI", "NAME >= VALUE" or "NAME >=VALUE".
        if (next < words.size() && equal_ignoring_case(words[next], "in")) {
            if (next + 1 >= words.size()) {
                error = name + " in: the range is missing: 'in LO..HI'";
                return std::nullopt;
            }
            const std::string &range = words[next + 1];
            const size_t dots = range.find("..");
            if (dots == std::string::npos || dots == 0 || dots + 2 >= range.size()) {
                error = name + " in: expected a range LO..HI, got '" + range + "'";
                return std::nullopt;
            }
            if (!is_ordered(type)) {
                error = name + ": a " + std::string(type_name(type)) + " has no order; it takes = and <> only";
                return std::nullopt;
            }
            c.op = CompareOp::In;
            auto low = typed(c.variable, range.substr(0, dots), error);
            if (!low) return std::nullopt;
            auto high = typed(c.variable, range.substr(dots + 2), error);
            if (!high) return std::nullopt;
            const auto order = compare(type, *low, *high);
            if (!order || *order > 0) {
                error = name + " in " + range + ": the low end must not lie above the high end";
                return std::nullopt;
            }
            c.value = std::move(*low);
            c.high = std::move(*high);
            at = next + 2;
            return c;
        }
        if (next >= words.size() || words[next].empty() || !is_op_char(words[next][0])) {
            error = "expected NAME=VALUE, got '" + word + "'";
            return std::nullopt;
        }
        rest = words[next++];
    }
    size_t op_length = 0;
    const auto op = leading_op(rest, op_length);
    // "=>" or "<<" is no operator of ours, rather than a value to parse.
    if (!op || (rest.size() > op_length && is_op_char(rest[op_length]))) {
        error = name + ": unknown comparison '" + rest + "'; use =, <>, <, <=, >, >= or in LO..HI";
        return std::nullopt;
    }
    c.op = *op;
    std::string value_text = rest.substr(op_length);
    if (value_text.empty()) {
        if (next >= words.size()) {
            error = name + op_text(c.op) + ": the value is missing";
            return std::nullopt;
        }
        value_text = words[next++];
    }
    if (!is_ordered(type) && c.op != CompareOp::Eq && c.op != CompareOp::Ne) {
        error = name + ": a " + std::string(type_name(type)) + " has no order; it takes = and <> only";
        return std::nullopt;
    }
    // A tolerance: VALUE+-TOL, for the types that are numbers.
    const size_t plus_minus = is_ordered(type) ? value_text.find("+-") : std::string::npos;
    if (plus_minus != std::string::npos && plus_minus > 0) {
        if (c.op != CompareOp::Eq && c.op != CompareOp::Ne) {
            error = name + ": a tolerance (+-) goes with = and <> only";
            return std::nullopt;
        }
        auto tolerance = typed(c.variable, value_text.substr(plus_minus + 2), error);
        if (!tolerance) return std::nullopt;
        const Number t = number_of(type, *tolerance);
        if (t.as_long_double() < 0 || std::isnan(t.as_long_double())) {
            error = name + ": the tolerance must not be negative";
            return std::nullopt;
        }
        c.tolerance = std::move(*tolerance);
        value_text.resize(plus_minus);
    }
    auto value = typed(c.variable, value_text, error);
    if (!value) return std::nullopt;
    c.value = std::move(*value);
    at = next;
    return c;
}

bool condition_holds(const Condition &c, const Bytes &seen) {
    const Type t = c.variable->type;
    if (c.op == CompareOp::Eq) return equal(c, seen);
    if (c.op == CompareOp::Ne) return !equal(c, seen);
    const auto low = compare(t, seen, c.value);
    if (!low) return false;
    switch (c.op) {
        case CompareOp::Lt: return *low < 0;
        case CompareOp::Le: return *low <= 0;
        case CompareOp::Gt: return *low > 0;
        case CompareOp::Ge: return *low >= 0;
        case CompareOp::In: {
            const auto high = compare(t, seen, c.high);
            return *low >= 0 && high && *high <= 0;
        }
        default: return false;
    }
}

std::string expected_text(const Condition &c) {
    const Type t = c.variable->type;
    const std::string value = format_value(t, c.value.data());
    switch (c.op) {
        case CompareOp::Eq: return c.tolerance ? value + " +- " + format_value(t, c.tolerance->data()) : value;
        case CompareOp::Ne:
            return "<> " + value + (c.tolerance ? " +- " + format_value(t, c.tolerance->data()) : "");
        case CompareOp::In: return "in " + value + ".." + format_value(t, c.high.data());
        default: return std::string(op_text(c.op)) + " " + value;
    }
}

}  // namespace host
