// The options of a simulated run (--simulate): how fast virtual time goes
// (--speed) and where it starts (--epoch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// 2000-01-01 00:00:00 UTC: a fixed date that no one mistakes for the machine's
// clock, well inside the 32-bit seconds of the module's time stamps.
inline constexpr int64_t kDefaultEpochSeconds = 946684800;

struct SimSettings {
    // Virtual seconds per real second; 0 runs as fast as the host can.
    double speed = 0;
    // Seconds since 1970-01-01 00:00:00 UTC at which the run starts.
    int64_t epoch_seconds = kDefaultEpochSeconds;
};

// The slowest speed a run may have: a thousandth of real time.
inline constexpr double kSlowestSpeed = 0.001;
// "--speed": "max" (returned as 0) or a finite number of at least kSlowestSpeed.
std::optional<double> parse_speed(std::string_view text, std::string &error);

// "--epoch": seconds since 1970-01-01 00:00:00 UTC, or a UTC date and time
// written 2000-01-01, 2000-01-01T08:30:00 or 2000-01-01T08:30:00Z (a space in
// place of the T is read too). It must lie between 1970 and the last second
// that the module's 32-bit time stamps hold (2038-01-19 03:14:07).
std::optional<int64_t> parse_epoch(std::string_view text, std::string &error);

// "2000-01-01 00:00:00" for seconds since 1970 in UTC.
std::string format_utc(int64_t seconds);

}  // namespace host
