// The scan statistics from a stream of snapshot ticks and host times.
#include <gtest/gtest.h>

#include "host/session/scan_stats.h"

namespace {

TEST(ScanStats, PeriodIsTheIntervalPerScanAndGapsAreMissedSnapshots) {
    host::ScanStats stats;
    EXPECT_FALSE(stats.summary().median_ms);
    // Ticks 10..20 every 50 ms, except that 14 and 15 made no snapshot and
    // 18 came 30 ms late (so 19 came 20 ms after it).
    const std::pair<uint32_t, double> snaps[] = {{10, 1.00}, {11, 1.05}, {12, 1.10}, {13, 1.15}, {16, 1.30}, {17, 1.35}, {18, 1.43}, {19, 1.45}, {20, 1.50}};
    for (const auto &[tick, t] : snaps) stats.add(tick, t);
    const auto s = stats.summary();
    EXPECT_EQ(s.snapshots, 9u);
    EXPECT_EQ(s.missed, 2u);
    ASSERT_TRUE(s.median_ms);
    EXPECT_NEAR(*s.median_ms, 50.0, 0.5);
    EXPECT_NEAR(*s.worst_ms, 80.0, 1e-6);
    EXPECT_EQ(host::describe_scan_stats(21, s),
              "scans 21, snapshots 9 (2 missed), period median 50.0 ms, worst 80.0 ms");
}

TEST(ScanStats, TheScanCounterMayWrap) {
    host::ScanStats stats;
    stats.add(0xFFFFFFFEu, 0.0);
    stats.add(1, 0.03);  // three scans later
    const auto s = stats.summary();
    EXPECT_EQ(s.missed, 2u);
    EXPECT_NEAR(*s.median_ms, 10.0, 0.1);
    EXPECT_EQ(host::describe_scan_stats(1, host::ScanStats().summary()),
              "scans 1, snapshots 0 (0 missed), period not observed");
}

}  // namespace
