// Virtual time of a simulated run. Scan n (the first scan is 1) happens at
// exactly n base periods after the start, and the start lies at a fixed epoch,
// so every time the run shows is a whole number of nanoseconds computed from
// integers: nothing depends on the machine's clock or on how fast it scans.
#pragma once

#include <cstdint>

#include "velmora_plc.h"

namespace host {

class VirtualClock {
public:
    static constexpr int64_t kNsPerSecond = 1000000000;

    VirtualClock(int64_t epoch_seconds, int64_t period_ns) : epoch_s_(epoch_seconds), period_ns_(period_ns) {}

    int64_t period_ns() const { return period_ns_; }
    int64_t epoch_seconds() const { return epoch_s_; }

    // Nanoseconds from the start to scan n.
    int64_t since_start(uint64_t n) const { return static_cast<int64_t>(n) * period_ns_; }

    // The absolute time stamp of scan n, as the module's __CURRENT_TIME holds
    // it; false when its seconds no longer fit the time value's 32 bits.
    bool stamp(uint64_t n, IEC_TIME &out) const {
        const int64_t ns = since_start(n);
        const int64_t seconds = epoch_s_ + ns / kNsPerSecond;
        if (seconds > INT32_MAX) return false;
        out.tv_sec = static_cast<int32_t>(seconds);
        out.tv_nsec = static_cast<int32_t>(ns % kNsPerSecond);
        return true;
    }

private:
    int64_t epoch_s_;
    int64_t period_ns_;
};

}  // namespace host
