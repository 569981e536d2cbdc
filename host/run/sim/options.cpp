// Parsing the options of a simulated run.
#include "host/run/sim/options.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "host/base/text.h"

namespace host {
namespace {

constexpr int64_t kLastEpochSeconds = INT32_MAX;

// Reads exactly `width` decimal digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t width, int &out) {
    if (pos + width > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<int64_t> parse_date_time(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        return std::nullopt;
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
        if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return std::nullopt;
        if (!digits(rest, 1, 2, h) || rest.size() < 9 || rest[3] != ':' || !digits(rest, 4, 2, mi) ||
            rest[6] != ':' || !digits(rest, 7, 2, s))
            return std::nullopt;
        rest.remove_prefix(9);
        if (rest == "Z" || rest == "z") rest = {};
        if (!rest.empty() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return duration_cast<seconds>(sys_days{date}.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

}  // namespace

std::optional<double> parse_speed(std::string_view text, std::string &error) {
    if (text == "max") return 0.0;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        error = "'" + quoted_input(text) + "' is neither a number nor 'max'";
        return std::nullopt;
    }
    if (value <= 0) {
        error = "'" + quoted_input(text) + "' is not above 0; give how many times real time to run, or 'max'";
        return std::nullopt;
    }
    // Slower than a thousandth of real time a 50 ms scan comes less than once
    // a minute: far below any use, and such a pace is only a mistyped number.
    if (value < kSlowestSpeed) {
        error = "'" + quoted_input(text) + "' is below 0.001, the slowest speed a run may have";
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> parse_epoch(std::string_view text, std::string &error) {
    std::optional<int64_t> seconds;
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
        seconds = number;
    else
        seconds = parse_date_time(text);
    if (!seconds) {
        error = "'" + quoted_input(text) + "' is neither seconds since 1970 nor a date such as 2000-01-01T00:00:00Z";
        return std::nullopt;
    }
    if (*seconds < 0 || *seconds > kLastEpochSeconds) {
        error = "'" + quoted_input(text) + "' lies outside 1970-01-01 00:00:00 to " + format_utc(kLastEpochSeconds) +
                " UTC, the range of the module's time stamps";
        return std::nullopt;
    }
    return seconds;
}

std::string format_utc(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{t - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace host
