// The scan observer seam and the arithmetic of the scan-timing tool: what the
// tool reports is only as good as the events it is given and the way it
// places them on the timer's grid.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/scan_probe.h"
#include "tools/scan_timing/scan_stats.h"
#include "velmora_plc.h"

namespace {

using plc::probe::ScanEvent;
using scan_timing::ScanRecord;

constexpr size_t kMaxEvents = 4096;
ScanEvent events[kMaxEvents];
std::atomic<size_t> event_count{0};

void record(ScanEvent e) {
    const size_t i = event_count.load(std::memory_order_relaxed);
    if (i < kMaxEvents) events[i] = e;
    event_count.store(i + 1, std::memory_order_release);
}

TEST(ScanObserver, SeesTheArmingThenOneBeginAndEndPerScan) {
    event_count = 0;
    common_ticktime__ = 1000000;
    const uint32_t tick_before = __tick;
    plc::probe::scan_observer.store(record);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    while (event_count.load(std::memory_order_acquire) < 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopPLC();
    plc::probe::scan_observer.store(nullptr);

    const size_t n = event_count.load();
    ASSERT_LE(n, kMaxEvents);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(events[0], ScanEvent::kTimerArmed);
    // After the arming, begins and ends alternate and the stop's last scan
    // closes the sequence with an end.
    for (size_t i = 1; i < n; ++i)
        ASSERT_EQ(events[i], (i % 2 == 1) ? ScanEvent::kScanBegin : ScanEvent::kScanEnd) << "event " << i;
    EXPECT_EQ(n % 2, 1u);
    // One observed scan per scan counted by the kernel.
    EXPECT_EQ((n - 1) / 2, static_cast<size_t>(__tick - tick_before));
}

TEST(ScanObserver, AnUnsetObserverIsNotCalled) {
    plc::probe::scan_observer.store(nullptr);
    event_count = 0;
    plc::probe::notify(ScanEvent::kScanBegin);
    EXPECT_EQ(event_count.load(), 0u);
    plc::probe::scan_observer.store(record);
    plc::probe::notify(ScanEvent::kScanBegin);
    plc::probe::scan_observer.store(nullptr);
    EXPECT_EQ(event_count.load(), 1u);
}

TEST(ScanStats, NearestRankPercentiles) {
    std::vector<int64_t> v;
    for (int64_t i = 1000; i >= 1; --i) v.push_back(i);  // unsorted on purpose
    const auto s = scan_timing::summarize(v);
    EXPECT_EQ(s.count, 1000u);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.median, 500);
    EXPECT_EQ(s.p99, 990);
    EXPECT_EQ(s.p999, 999);
    EXPECT_EQ(s.max, 1000);

    // With fewer samples than the percentile resolves, the top ranks are the
    // maximum, never a value beyond the series.
    const auto small = scan_timing::summarize({5, 3, 9});
    EXPECT_EQ(small.median, 5);
    EXPECT_EQ(small.p99, 9);
    EXPECT_EQ(small.p999, 9);
    EXPECT_EQ(scan_timing::summarize({}).count, 0u);
}

TEST(ScanStats, ScansArePlacedOnTheTimersFixedGrid) {
    constexpr int64_t P = 1000;  // period
    constexpr int64_t armed = 500;
    struct Case {
        const char *what;
        std::vector<ScanRecord> scans;
        std::vector<int64_t> lateness;
        size_t overruns;
        size_t missed;
    };
    const Case cases[] = {
        {"on time, late starts do not shift the grid",
         // clang-format off
         {{1500, 1510}, {2520, 2530}, {3500, 3505}}, {0, 20, 0}, 0, 0},
        {"a scan running past the next ideal start is an overrun, the next one starts late",
         {{1500, 2600}, {2600, 2610}, {3501, 3502}}, {0, 100, 1}, 1, 0},
        {"a stall of two and a half periods: two expiries folded, measured against the latest",
         {{1500, 1510}, {5000, 5010}, {5500, 5510}}, {0, 500, 0}, 0, 2},
        {"exactly one period late counts as a folded expiry",
         {{1500, 1510}, {3500, 3510}}, {0, 0}, 0, 1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = scan_timing::analyse_grid(armed, P, c.scans.data(), c.scans.size());
        EXPECT_EQ(g.lateness, c.lateness);
        EXPECT_EQ(g.overruns, c.overruns);
        EXPECT_EQ(g.missed, c.missed);
        ASSERT_EQ(g.duration.size(), c.scans.size());
        EXPECT_EQ(g.duration[0], c.scans[0].end - c.scans[0].begin);
    }
    EXPECT_DOUBLE_EQ(scan_timing::ratio(150, 100), 1.5);
    EXPECT_EQ(scan_timing::ratio(150, 0), 0.0);
}

}  // namespace
