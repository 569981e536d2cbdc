// Statistics of the scans a run observes, from (tick, time) pairs: how many
// pairs arrived, the period between them, how many scans made no pair, and
// the scan rate. Fed with the snapshots (their tick and host time) it gives
// the run's observed period; fed with readings of the scan counter it gives
// the scan rate. Over the whole run, or over a sliding time window for the
// figures a view shows as the run goes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ScanStatsSummary {
    uint64_t snapshots = 0;  // pairs received (over the whole run)
    uint64_t missed = 0;     // scans between two received pairs that gave none (over the whole run)
    // The observed period: between two pairs, their time interval divided by
    // the scans their ticks lie apart. Empty before two pairs.
    std::optional<double> median_ms;
    std::optional<double> worst_ms;
    // Scans per second across the pairs held, once they span more than
    // kShortestRateSpan seconds.
    std::optional<double> scans_per_second;
};

class ScanStats {
public:
    // The shortest time the pairs must span before a rate is given: a rate
    // over a few scans jumps with each one.
    static constexpr double kShortestRateSpan = 0.2;

    // Without a window the figures cover the whole run in fixed memory (the
    // median to within 0.07 %); with one, only the pairs of about the last
    // window seconds count towards the period and the rate, exactly.
    explicit ScanStats(std::optional<double> window_seconds = std::nullopt);

    // One pair: a tick and the time (seconds) it was seen at.
    void add(uint32_t tick, double time);
    ScanStatsSummary summary() const;

private:
    void add_interval(double ms);

    // The whole-run median comes from a histogram with logarithmic bins,
    // 1/1024 of an octave wide (under 0.07 %), from 1 microsecond up: its
    // memory stays fixed (120 KiB) however long the run is.
    static constexpr int kBinsPerOctave = 1024;
    static constexpr size_t kBins = 30 * kBinsPerOctave;  // up to about 18 minutes
    static size_t bin_of(double ms);
    static double bin_middle(size_t bin);

    std::optional<double> window_;
    std::vector<uint32_t> histogram_;  // whole run only
    uint64_t intervals_ = 0;
    // Windowed: the pairs of the window, each with the interval (ms per
    // tick) it closed, or -1 where it closed none.
    struct Entry {
        double time;
        uint32_t tick;
        double ms;
    };
    std::deque<Entry> recent_;
    std::optional<uint32_t> first_tick_, last_tick_;
    double first_time_ = 0, last_time_ = 0;
    ScanStatsSummary sum_;
};

// "scans 120, snapshots 118 (1 missed), period median 50.0 ms, worst 52.3 ms"
std::string describe_scan_stats(uint32_t scans, const ScanStatsSummary &stats);

}  // namespace host
