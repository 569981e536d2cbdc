// Conversion between text and the byte images of IEC values.
#include "host/module/iec_literal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/base/text.h"

namespace host {
namespace {

struct TypeInfo {
    const char *name;
    size_t size;
};

constexpr TypeInfo kTypes[] = {
#define PLC_HOST_TYPE_INFO(name, size) {#name, size},
    PLC_ELEMENTARY_TYPES(PLC_HOST_TYPE_INFO)
#undef PLC_HOST_TYPE_INFO
};
static_assert(std::size(kTypes) == PLC_ELEMENTARY_TYPE_COUNT);

constexpr size_t kStringChars = IEC_STR_LEN;

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_ignoring_case(s.substr(0, prefix.size()), prefix);
}

template <class T>
Bytes image_of(T v) {
    Bytes out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

bool is_signed_integer(Type t) {
    return t == Type::SINT || t == Type::INT || t == Type::DINT || t == Type::LINT || t == Type::DATE ||
           t == Type::TOD || t == Type::DT;
}
bool is_unsigned_integer(Type t) {
    return t == Type::USINT || t == Type::UINT || t == Type::UDINT || t == Type::ULINT;
}
bool is_bit_string(Type t) {
    return t == Type::BYTE || t == Type::WORD || t == Type::DWORD || t == Type::LWORD;
}

// Parses an integer literal: an optional sign, then decimal digits, or a base
// prefix (16#, 8#, 2# as in IEC 61131-3, or 0x) and digits of that base, with
// single underscores allowed between digits. The magnitude must fit 64 bits.
bool parse_integer(std::string_view s, bool &negative, uint64_t &magnitude) {
    negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (s.size() > 3 && s.substr(0, 3) == "16#") base = 16, s.remove_prefix(3);
    else if (s.size() > 2 && s.substr(0, 2) == "8#") base = 8, s.remove_prefix(2);
    else if (s.size() > 2 && s.substr(0, 2) == "2#") base = 2, s.remove_prefix(2);
    else if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) base = 16, s.remove_prefix(2);
    if (s.empty() || s.front() == '_' || s.back() == '_') return false;
    magnitude = 0;
    char previous = 0;
    for (char c : s) {
        if (c == '_') {
            if (previous == '_') return false;
            previous = c;
            continue;
        }
        previous = c;
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (digit >= base) return false;
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) return false;
        magnitude = magnitude * base + digit;
    }
    return true;
}

bool parse_double(std::string_view s, double &out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The largest magnitude a TIME literal may have before its seconds are checked
// against the 32-bit field: comfortably inside 64 bits.
constexpr uint64_t kMaxTimeNs = 9200000000000000000u;

// One number of a TIME literal ("1", "30.5", "1_000") in the unit d, h, m, s,
// ms, us or ns, as nanoseconds. The arithmetic is exact in integers: every
// unit is a whole number (c) times a power of ten (10^j) of nanoseconds, so
// the first j digits of a fraction are whole nanoseconds and only the digits
// after them are rounded. Digits beyond the 13th after those change nothing
// but the rounding of an exact half and are ignored.
bool number_of_unit_ns(std::string_view number, std::string_view unit, uint64_t &out) {
    uint64_t c;
    int j;
    if (equal_ignoring_case(unit, "d")) c = 86400, j = 9;
    else if (equal_ignoring_case(unit, "h")) c = 3600, j = 9;
    else if (equal_ignoring_case(unit, "m")) c = 60, j = 9;
    else if (equal_ignoring_case(unit, "s")) c = 1, j = 9;
    else if (equal_ignoring_case(unit, "ms")) c = 1, j = 6;
    else if (equal_ignoring_case(unit, "us")) c = 1, j = 3;
    else if (equal_ignoring_case(unit, "ns")) c = 1, j = 0;
    else return false;

    std::string whole, fraction;
    bool point = false;
    for (char ch : number) {
        if (ch == '_') continue;
        if (ch == '.') {
            if (point) return false;
            point = true;
            continue;
        }
        (point ? fraction : whole) += ch;
    }
    if (whole.empty() && fraction.empty()) return false;

    // Whole nanoseconds per unit digit position: the number, shifted left by
    // j digits, times c; then the rest of the fraction, rounded.
    std::string digits = whole + fraction.substr(0, std::min<size_t>(fraction.size(), static_cast<size_t>(j)));
    if (fraction.size() < static_cast<size_t>(j)) digits.append(static_cast<size_t>(j) - fraction.size(), '0');
    uint64_t scaled = 0;
    for (char ch : digits) {
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        if (scaled > (kMaxTimeNs - digit) / 10) return false;
        scaled = scaled * 10 + digit;
    }
    if (scaled > kMaxTimeNs / c) return false;
    out = scaled * c;

    const std::string rest =
        fraction.size() > static_cast<size_t>(j) ? fraction.substr(static_cast<size_t>(j), 13) : std::string();
    if (!rest.empty()) {
        uint64_t r = 0, scale = 1;
        for (char ch : rest) r = r * 10 + static_cast<uint64_t>(ch - '0'), scale *= 10;
        const uint64_t rounded = (r * c + scale / 2) / scale;
        if (rounded > kMaxTimeNs - out) return false;
        out += rounded;
    }
    return true;
}

// Parses "T#1m30s", "TIME#-0.5s", "500ms", "1.25s", "2h" into nanoseconds:
// a sequence of numbers with the units d, h, m, s, ms, us and ns, the last of
// which may carry a fraction. bare_unit_ns, when not 0, is the unit of a plain
// number without any unit.
bool parse_time_ns(std::string_view s, int64_t bare_unit_ns, int64_t &out) {
    s = trim(s);
    if (starts_with_ignoring_case(s, "TIME#")) s.remove_prefix(5);
    else if (starts_with_ignoring_case(s, "T#")) s.remove_prefix(2);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    if (bare_unit_ns == kNsPerSecond && s.find_first_not_of("0123456789._") == std::string_view::npos) {
        // Plain seconds written in decimals are read digit by digit, so that
        // "0.35" is exactly 350 ms on every machine, whatever its floating
        // point does.
        uint64_t exact;
        if (!number_of_unit_ns(s, "s", exact)) return false;
        out = static_cast<int64_t>(exact);
        if (negative) out = -out;
        return true;
    }
    if (bare_unit_ns != 0) {
        double plain;
        if (parse_double(s, plain)) {
            if (!(plain >= 0) || plain * static_cast<double>(bare_unit_ns) > 9.2e18) return false;
            out = static_cast<int64_t>(std::llround(plain * static_cast<double>(bare_unit_ns)));
            if (negative) out = -out;
            return true;
        }
    }
    uint64_t total = 0;
    while (!s.empty()) {
        size_t n = 0;
        while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.' || s[n] == '_')) ++n;
        if (n == 0) return false;
        const std::string_view number = s.substr(0, n);
        s.remove_prefix(n);
        size_t u = 0;
        while (u < s.size() && std::isalpha(static_cast<unsigned char>(s[u]))) ++u;
        const std::string_view unit = s.substr(0, u);
        s.remove_prefix(u);
        uint64_t part;
        if (!number_of_unit_ns(number, unit, part) || part > kMaxTimeNs - total) return false;
        total += part;
    }
    out = static_cast<int64_t>(total);
    if (negative) out = -out;
    return true;
}

std::string decode_iec_string(std::string_view s, bool &ok) {
    // Quoted text may use the IEC escapes $$, $', $", $L, $N, $P, $R, $T and
    // $hh; bare text is taken as it is.
    ok = true;
    if (s.size() >= 2 && ((s.front() == '\'' && s.back() == '\'') || (s.front() == '"' && s.back() == '"'))) {
        s = s.substr(1, s.size() - 2);
    } else {
        return std::string(s);
    }
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '$') {
            out += s[i];
            continue;
        }
        if (++i >= s.size()) {
            ok = false;
            return out;
        }
        const char c = s[i];
        switch (std::toupper(static_cast<unsigned char>(c))) {
            case '$': out += '$'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'L':
            case 'N': out += '\n'; break;
            case 'P': out += '\f'; break;
            case 'R': out += '\r'; break;
            case 'T': out += '\t'; break;
            default: {
                if (i + 1 >= s.size() || !std::isxdigit(static_cast<unsigned char>(c)) ||
                    !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                    ok = false;
                    return out;
                }
                out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
                ++i;
            }
        }
    }
    return out;
}

std::string hex(uint64_t v, int digits) {
    static const char *kDigits = "0123456789ABCDEF";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
    return "16#" + out;
}

std::string format_time(int32_t sec, int32_t nsec) {
    const int64_t total = static_cast<int64_t>(sec) * kNsPerSecond + nsec;
    const uint64_t mag = total < 0 ? static_cast<uint64_t>(-(total + 1)) + 1 : static_cast<uint64_t>(total);
    std::string out = total < 0 ? "T#-" : "T#";
    out += std::to_string(mag / kNsPerSecond);
    uint64_t frac = mag % kNsPerSecond;
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        digits.insert(0, 9 - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out + "s";
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<Type> type_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(kTypes); ++i)
        if (equal_ignoring_case(name, kTypes[i].name)) return static_cast<Type>(i);
    return std::nullopt;
}

const char *type_name(Type type) { return kTypes[static_cast<size_t>(type)].name; }

size_t type_size(Type type) { return kTypes[static_cast<size_t>(type)].size; }

size_t snapshot_size(Type type, const uint8_t *data) {
    return type == Type::STRING ? static_cast<size_t>(data[0]) + 1 : type_size(type);
}

uint64_t unsigned_value(Type type, const uint8_t *data) {
    uint64_t out = 0;
    std::memcpy(&out, data, std::min(type_size(type), sizeof out));
    return out;
}

std::optional<Bytes> parse_value(Type type, std::string_view raw, std::string &error) {
    const std::string_view text = type == Type::STRING ? raw : trim(raw);
    const std::string shown = quoted_input(raw);
    auto fail = [&](const std::string &why) -> std::optional<Bytes> {
        error = "value '" + shown + "' does not fit " + type_name(type) + ": " + why;
        return std::nullopt;
    };

    if (type == Type::BOOL) {
        if (equal_ignoring_case(text, "TRUE") || text == "1") return Bytes{1};
        if (equal_ignoring_case(text, "FALSE") || text == "0") return Bytes{0};
        return fail("expected TRUE, FALSE, 1 or 0");
    }

    if (type == Type::REAL || type == Type::LREAL) {
        double v;
        if (!parse_double(text, v)) return fail("expected a number such as 1.5 or -2e3");
        if (type == Type::LREAL) return image_of(v);
        // Read straight as a float: rounding to double first and then to
        // float can land one step away from the nearest float, and a text
        // just above the largest float (as the largest prints) still rounds
        // to it rather than beyond the range.
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        float f;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), f);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return image_of(f);
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
            return fail("beyond the range of a single-precision number");
        return image_of(static_cast<float>(v));  // below the smallest float: zero or a subnormal
    }

    if (type == Type::TIME) {
        int64_t ns;
        if (!parse_time_ns(text, 0, ns)) return fail("expected a time such as T#2s, 500ms or T#1m30.5s");
        const int64_t sec = ns / kNsPerSecond;  // both parts take the sign of the whole
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
            return fail("more seconds than a 32-bit seconds field holds");
        Bytes out(8);
        const int32_t s32 = static_cast<int32_t>(sec);
        const int32_t n32 = static_cast<int32_t>(ns % kNsPerSecond);
        std::memcpy(out.data(), &s32, 4);
        std::memcpy(out.data() + 4, &n32, 4);
        return out;
    }

    if (type == Type::STRING) {
        bool ok;
        const std::string s = decode_iec_string(text, ok);
        if (!ok) return fail("a '$' escape is incomplete");
        if (s.size() > kStringChars) return fail("longer than 126 characters");
        Bytes out(type_size(Type::STRING), 0);
        out[0] = static_cast<uint8_t>(s.size());
        std::memcpy(out.data() + 1, s.data(), s.size());
        return out;
    }

    bool negative;
    uint64_t magnitude;
    if (!parse_integer(text, negative, magnitude)) return fail("expected an integer such as 42, -7 or 16#FF");
    const size_t size = type_size(type);
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (is_unsigned_integer(type) || is_bit_string(type)) {
        const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
        if (negative && magnitude != 0) return fail("negative, and the type has no sign");
        if (magnitude > max) return fail("above " + std::to_string(max));
        Bytes out(size);
        std::memcpy(out.data(), &magnitude, size);
        return out;
    }
    if (is_signed_integer(type)) {
        const uint64_t max_pos = (uint64_t{1} << (bits - 1)) - 1;
        const uint64_t max_neg = uint64_t{1} << (bits - 1);
        if (!negative && magnitude > max_pos) return fail("above " + std::to_string(max_pos));
        if (negative && magnitude > max_neg) return fail("below -" + std::to_string(max_neg));
        const int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        Bytes out(size);
        std::memcpy(out.data(), &v, size);
        return out;
    }
    return fail("this type cannot be written");
}

std::string format_value(Type type, const uint8_t *data) {
    switch (type) {
        case Type::BOOL: return data[0] ? "TRUE" : "FALSE";
        case Type::REAL: {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, read_image<float>(data));
            return std::string(buf, r.ptr);
        }
        case Type::LREAL: {
            char buf[40];
            const auto r = std::to_chars(buf, buf + sizeof buf, read_image<double>(data));
            return std::string(buf, r.ptr);
        }
        case Type::SINT: return std::to_string(read_image<int8_t>(data));
        case Type::INT: return std::to_string(read_image<int16_t>(data));
        case Type::DINT: return std::to_string(read_image<int32_t>(data));
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT: return std::to_string(read_image<int64_t>(data));
        case Type::USINT: return std::to_string(read_image<uint8_t>(data));
        case Type::UINT: return std::to_string(read_image<uint16_t>(data));
        case Type::UDINT: return std::to_string(read_image<uint32_t>(data));
        case Type::ULINT: return std::to_string(read_image<uint64_t>(data));
        case Type::BYTE: return hex(read_image<uint8_t>(data), 2);
        case Type::WORD: return hex(read_image<uint16_t>(data), 4);
        case Type::DWORD: return hex(read_image<uint32_t>(data), 8);
        case Type::LWORD: return hex(read_image<uint64_t>(data), 16);
        case Type::TIME: return format_time(read_image<int32_t>(data), read_image<int32_t>(data + 4));
        case Type::STRING: {
            // A length byte beyond the capacity (a damaged value) shows the
            // whole capacity, never bytes outside the value.
            const size_t length = std::min<size_t>(data[0], kStringChars);
            std::string out = "'";
            for (size_t i = 0; i < length; ++i) {
                const unsigned char c = data[1 + i];
                if (c == '$') out += "$$";
                else if (c == '\'') out += "$'";
                else if (c < 0x20 || c >= 0x7F) out += "$" + hex(c, 2).substr(3);
                else out += static_cast<char>(c);
            }
            return out + "'";
        }
    }
    return "?";
}

std::optional<int64_t> parse_duration(std::string_view text, std::string &error) {
    int64_t ns;
    if (!parse_time_ns(text, kNsPerSecond, ns) || ns < 0) {
        error = "'" + quoted_input(text) + "' is not a duration (examples: 2s, 500ms, 1.5)";
        return std::nullopt;
    }
    return ns;
}

}  // namespace host
