// Scan statistics from the stream of snapshots.
#include "host/session/scan_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

size_t ScanStats::bin_of(double ms) {
    const double octaves = std::log2(std::max(ms, 1e-3) / 1e-3);
    const double bin = std::floor(octaves * kBinsPerOctave);
    return static_cast<size_t>(std::clamp(bin, 0.0, static_cast<double>(kBins - 1)));
}

double ScanStats::bin_middle(size_t bin) {
    return 1e-3 * std::exp2((static_cast<double>(bin) + 0.5) / kBinsPerOctave);
}

void ScanStats::add(uint32_t tick, double host_time) {
    ++sum_.snapshots;
    if (last_tick_) {
        // The scan counter may wrap; the unsigned difference still counts the scans.
        const uint32_t scans = tick - *last_tick_;
        if (scans != 0) {
            sum_.missed += scans - 1;
            const double ms = (host_time - last_time_) * 1e3 / scans;
            ++histogram_[bin_of(ms)];
            ++intervals_;
            if (!sum_.worst_ms || ms > *sum_.worst_ms) sum_.worst_ms = ms;
        }
    }
    last_tick_ = tick;
    last_time_ = host_time;
}

ScanStatsSummary ScanStats::summary() const {
    ScanStatsSummary out = sum_;
    if (intervals_ != 0) {
        const uint64_t half = (intervals_ + 1) / 2;
        uint64_t seen = 0;
        for (size_t bin = 0; bin < kBins; ++bin) {
            seen += histogram_[bin];
            if (seen >= half) {
                // Never report a median above the worst interval, which is exact.
                out.median_ms = std::min(bin_middle(bin), *sum_.worst_ms);
                break;
            }
        }
    }
    return out;
}

std::string describe_scan_stats(uint32_t scans, const ScanStatsSummary &stats) {
    char buf[160];
    if (stats.median_ms) {
        std::snprintf(buf, sizeof buf, "scans %u, snapshots %llu (%llu missed), period median %.1f ms, worst %.1f ms",
                      scans, static_cast<unsigned long long>(stats.snapshots),
                      static_cast<unsigned long long>(stats.missed), *stats.median_ms, *stats.worst_ms);
    } else {
        std::snprintf(buf, sizeof buf, "scans %u, snapshots %llu (%llu missed), period not observed", scans,
                      static_cast<unsigned long long>(stats.snapshots),
                      static_cast<unsigned long long>(stats.missed));
    }
    return buf;
}

}  // namespace host
