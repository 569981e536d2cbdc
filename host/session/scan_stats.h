// Statistics of the scans a run observed through its snapshots: how many
// arrived, the period between them as the host saw it, and how many scans
// made no snapshot the host received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ScanStatsSummary {
    uint64_t snapshots = 0;  // received
    uint64_t missed = 0;     // scans between two received snapshots that made none
    // The observed period: between two snapshots, their host-time interval
    // divided by the scans their ticks lie apart. Empty before two snapshots.
    std::optional<double> median_ms;
    std::optional<double> worst_ms;
};

class ScanStats {
public:
    // One received snapshot: its tick and the host time it arrived at.
    void add(uint32_t tick, double host_time);
    ScanStatsSummary summary() const;

private:
    // The median comes from a histogram with logarithmic bins, 1/1024 of an
    // octave wide (under 0.07 %), from 1 microsecond up: its memory stays
    // fixed (120 KiB) however long the run is.
    static constexpr int kBinsPerOctave = 1024;
    static constexpr size_t kBins = 30 * kBinsPerOctave;  // up to about 18 minutes
    static size_t bin_of(double ms);
    static double bin_middle(size_t bin);

    std::vector<uint32_t> histogram_ = std::vector<uint32_t>(kBins, 0);
    uint64_t intervals_ = 0;
    std::optional<uint32_t> last_tick_;
    double last_time_ = 0;
    ScanStatsSummary sum_;
};

// "scans 120, snapshots 118 (1 missed), period median 50.0 ms, worst 52.3 ms"
std::string describe_scan_stats(uint32_t scans, const ScanStatsSummary &stats);

}  // namespace host
