// Scan statistics from a stream of (tick, time) pairs.
#include "host/session/scan_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

ScanStats::ScanStats(std::optional<double> window_seconds) : window_(window_seconds) {
    if (!window_) histogram_.assign(kBins, 0);
}

size_t ScanStats::bin_of(double ms) {
    const double octaves = std::log2(std::max(ms, 1e-3) / 1e-3);
    const double bin = std::floor(octaves * kBinsPerOctave);
    return static_cast<size_t>(std::clamp(bin, 0.0, static_cast<double>(kBins - 1)));
}

double ScanStats::bin_middle(size_t bin) {
    return 1e-3 * std::exp2((static_cast<double>(bin) + 0.5) / kBinsPerOctave);
}

void ScanStats::add_interval(double ms) {
    ++histogram_[bin_of(ms)];
    ++intervals_;
    if (!sum_.worst_ms || ms > *sum_.worst_ms) sum_.worst_ms = ms;
}

void ScanStats::add(uint32_t tick, double time) {
    ++sum_.snapshots;
    double ms = 0;
    bool closes_interval = false;
    if (last_tick_) {
        // The scan counter may wrap; the unsigned difference still counts the scans.
        const uint32_t scans = tick - *last_tick_;
        if (scans != 0) {
            sum_.missed += scans - 1;
            ms = (time - last_time_) * 1e3 / scans;
            closes_interval = true;
        }
    }
    if (!first_tick_) {
        first_tick_ = tick;
        first_time_ = time;
    }
    last_tick_ = tick;
    last_time_ = time;
    if (!window_) {
        if (closes_interval) add_interval(ms);
        return;
    }
    // An interval is kept with the pair that closes it; a pair that closes
    // none (the first, or a repeated tick) only marks where the window's
    // scans are counted from.
    recent_.push_back({time, tick, closes_interval ? ms : -1.0});
    while (recent_.size() > 2 && time - recent_.front().time > *window_) recent_.pop_front();
}

ScanStatsSummary ScanStats::summary() const {
    ScanStatsSummary out = sum_;
    if (!window_) {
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
        const double span = last_time_ - first_time_;
        if (last_tick_ && span > kShortestRateSpan)
            out.scans_per_second = static_cast<double>(static_cast<uint32_t>(*last_tick_ - *first_tick_)) / span;
        return out;
    }
    out.worst_ms.reset();
    std::vector<double> v;
    v.reserve(recent_.size());
    for (const Entry &e : recent_)
        if (e.ms >= 0) v.push_back(e.ms);
    if (!v.empty()) {
        out.worst_ms = *std::max_element(v.begin(), v.end());
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        out.median_ms = v[v.size() / 2];
    }
    if (!recent_.empty()) {
        const Entry &a = recent_.front(), &b = recent_.back();
        if (b.time - a.time > kShortestRateSpan)
            out.scans_per_second = static_cast<double>(static_cast<uint32_t>(b.tick - a.tick)) / (b.time - a.time);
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
