// A kernel double for tick alignment: a wall clock the test sets by hand and a
// timer whose armings are recorded instead of made. align_tick's own state is
// private and lives as long as the process, so the helpers here also bring it
// to a known point using nothing but align_tick's public behaviour.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "runtime/kernel.h"
#include "velmora_plc.h"

namespace tick_align_test {

struct Arming {
    int64_t delay;
    uint64_t period;
    bool operator==(const Arming &) const = default;
};

inline void PrintTo(const Arming &a, std::ostream *os) {
    *os << "{delay " << a.delay << ", period " << a.period << "}";
}

inline IEC_TIME fake_now{0, 0};
inline std::vector<Arming> armings;

inline void fake_clock(IEC_TIME *t) { *t = fake_now; }
inline void fake_set_timer(int64_t next, uint64_t period) { armings.push_back({next, period}); }

// The scan counter as the scan thread would have left it.
inline void set_tick(uint32_t tick) { plc::relaxed_store(__tick, tick); }

// A time value `ns` nanoseconds after `origin`, normalised.
inline IEC_TIME after(IEC_TIME origin, int64_t ns) {
    int64_t total = static_cast<int64_t>(origin.tv_sec) * 1000000000 + origin.tv_nsec + ns;
    int64_t sec = total / 1000000000;
    int64_t nsec = total % 1000000000;
    if (nsec < 0) {
        nsec += 1000000000;
        --sec;
    }
    return IEC_TIME{static_cast<int32_t>(sec), static_cast<int32_t>(nsec)};
}

// Fixture: installs the double, gives every test its own stretch of wall-clock
// time (later than any earlier test's) and ends in the calibrated state, with
// no arming recorded. Each test then runs its own calibration from there.
class TickAlign : public ::testing::Test {
protected:
    static constexpr uint64_t kBase = 50000000;  // 50 ms

    void SetUp() override {
        saved_ticktime_ = common_ticktime__;
        common_ticktime__ = kBase;
        plc::kernel::wall_clock = fake_clock;
        plc::kernel::set_timer = fake_set_timer;

        // A fresh origin, 1000 s past the previous test's, and 900 ms into its
        // second so that the offsets below cross second boundaries.
        static int32_t next_second = 1700000000;
        origin_ = IEC_TIME{next_second, 900000000};
        next_second += 1000;

        // A scan that started long ago: alignment calls made while settling
        // the state arm nothing.
        plc::store_value(__CURRENT_TIME, IEC_TIME{0, 0});
        // Whatever the state (never calibrated, calibrating, calibrated), a
        // pulse followed by a percentage call 10 ms later leaves it calibrated.
        at(-20000000);
        align_tick(-1);
        at(-10000000);
        align_tick(0);
        armings.clear();
    }

    void TearDown() override {
        common_ticktime__ = saved_ticktime_;
        plc::kernel::wall_clock = PLC_GetTime;
        plc::kernel::set_timer = PLC_SetTimer;
    }

    // Sets the clock `ns` after this test's origin.
    void at(int64_t ns) { fake_now = after(origin_, ns); }

    // A scan that started `phase` ns before the current clock reading.
    void scan_started(int64_t phase) { plc::store_value(__CURRENT_TIME, after(fake_now, -phase)); }

    // A scan counter value above every one used so far in this process, so that
    // alignments for signals faster than the base period are never held back by
    // an earlier test.
    static uint32_t fresh_tick() {
        static uint32_t next = 1000;
        return next += 10;
    }

    // Negative calls at each of `pulses`, then the percentage call at `p_at`
    // with the current scan `phase` old. Returns what the call armed.
    std::vector<Arming> calibrate(std::initializer_list<int64_t> pulses, int64_t p_at, int p,
                                  int64_t phase) {
        for (int64_t t : pulses) {
            at(t);
            align_tick(-1);
        }
        at(p_at);
        scan_started(phase);
        armings.clear();
        align_tick(p);
        return armings;
    }

    // One further percentage call at `t`, the current scan `phase` old.
    std::vector<Arming> align_at(int64_t t, int p, int64_t phase) {
        at(t);
        scan_started(phase);
        armings.clear();
        align_tick(p);
        return armings;
    }

    IEC_TIME origin_{};
    uint64_t saved_ticktime_ = 0;
};

using Armings = std::vector<Arming>;

}  // namespace tick_align_test
