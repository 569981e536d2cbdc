// align_tick on the real scan timer: a host thread plays a 50 ms sync signal
// from a monotonic schedule while the module scans at a 20 ms base period, and
// the scan that precedes each pulse must settle at the requested offset ahead
// of it. Machines are shared and wine's timers are coarse, so the check is on
// the median over many pulses with a tolerance of several milliseconds, and a
// run spoiled by preemption is measured again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/cell.h"
#include "velmora_plc.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kBase = 20000000;  // 20 ms
constexpr auto kSync = milliseconds(50);

// Nanoseconds since the start of the scan that is running (or last ran).
int64_t time_since_scan_start() {
    IEC_TIME now;
    PLC_GetTime(&now);
    const IEC_TIME start = plc::load_value(__CURRENT_TIME);
    return (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000000000 +
           (static_cast<int64_t>(now.tv_nsec) - start.tv_nsec);
}

double median_ms(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[v.size() / 2]) / 1e6;
}

struct Stage {
    int p;
    double offset_ms;
    std::vector<int64_t> phases;
};

// One run of the module: calibrate, then hold each stage's percentage for a
// few settling pulses and record the phase over the measured ones.
std::vector<Stage> measure() {
    // With a 50 ms signal over a 20 ms base, Nticks is 2 and FreqCorr 10 ms:
    // the tick period is 25 ms and p per cent of it is the offset. Two
    // percentages far apart show the scans follow the request rather than
    // landing near it by chance (an unaligned phase would spread over 0-25 ms).
    // Both stay below two thirds of the tick period: above that the loop can
    // also hold still with three scans per pulse, the last one just ahead of
    // the pulse, and which of the two it settles in depends on the timing.
    std::vector<Stage> stages{{20, 5.0, {}}, {60, 15.0, {}}};
    constexpr int kCalibrationPulses = 10;
    constexpr int kSettlePulses = 5;
    constexpr int kMeasuredPulses = 20;

    const uint64_t saved_ticktime = common_ticktime__;
    common_ticktime__ = kBase;
    EXPECT_EQ(startPLC(0, nullptr), 0);

    auto pulse = Clock::now() + milliseconds(100);
    for (int i = 0; i < kCalibrationPulses; ++i, pulse += kSync) {
        std::this_thread::sleep_until(pulse);
        align_tick(-1);
    }
    for (Stage &s : stages) {
        for (int i = 0; i < kSettlePulses + kMeasuredPulses; ++i, pulse += kSync) {
            std::this_thread::sleep_until(pulse);
            // The time since the last scan start, read at the pulse, is how far
            // ahead of the pulse that scan started.
            const int64_t phase = time_since_scan_start();
            if (i >= kSettlePulses) s.phases.push_back(phase);
            align_tick(s.p);
        }
    }
    stopPLC();
    common_ticktime__ = saved_ticktime;
    return stages;
}

TEST(TickAlignTimer, ScansSettleAtTheRequestedOffsetBeforeEachPulse) {
    // A shared machine can preempt the sync thread for long enough to spoil
    // one run's median, so a run that misses is measured again; a loop that
    // does not align misses every time.
    constexpr int kAttempts = 3;
    constexpr double kToleranceMs = 4.0;
    std::vector<Stage> stages;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        stages = measure();
        bool all_near = true;
        for (const Stage &s : stages) {
            const double m = median_ms(s.phases);
            std::printf("attempt %d, p %d: median scan start %.1f ms before the pulse (wanted %.1f)\n",
                        attempt, s.p, m, s.offset_ms);
            all_near = all_near && m >= s.offset_ms - kToleranceMs && m <= s.offset_ms + kToleranceMs;
        }
        if (all_near) break;
    }
    for (const Stage &s : stages) EXPECT_NEAR(median_ms(s.phases), s.offset_ms, kToleranceMs) << "p " << s.p;
}

}  // namespace
