// The arithmetic of the scan-timing tool, kept apart from its I/O so that the
// tests check exactly what the tool prints.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scan_timing {

// Order statistics of one series, in nanoseconds.
struct Summary {
    size_t count = 0;
    int64_t min = 0;
    int64_t median = 0;
    int64_t p99 = 0;
    int64_t p999 = 0;
    int64_t max = 0;
};

// Nearest-rank percentile of a sorted, non-empty series: the smallest value
// that at least the fraction p of the samples do not exceed. Unlike an
// interpolated percentile it is always a value that was really measured.
inline int64_t nearest_rank(const std::vector<int64_t> &sorted, double p) {
    const double n = static_cast<double>(sorted.size());
    size_t rank = static_cast<size_t>(std::ceil(p * n));
    if (rank < 1) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

inline Summary summarize(std::vector<int64_t> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.median = nearest_rank(values, 0.5);
    s.p99 = nearest_rank(values, 0.99);
    s.p999 = nearest_rank(values, 0.999);
    s.max = values.back();
    return s;
}

// Monotonic time stamps of one scan: when its wait returned and when it ended.
struct ScanRecord {
    int64_t begin = 0;
    int64_t end = 0;
};

struct GridAnalysis {
    // Per scan: start minus its ideal start, and end minus start.
    std::vector<int64_t> lateness;
    std::vector<int64_t> duration;
    std::vector<int64_t> ideal;
    // Scans that were still running at the next ideal start.
    size_t overruns = 0;
    // Ideal starts that no scan answered: the timer folds the expiries that
    // pass during a long scan (or a long stall) into one, and the scan that
    // follows is measured against the latest of them.
    size_t missed = 0;
};

// Places the scans on the timer's fixed grid. The first ideal start is one
// period after the timer was armed, and each further one a period after the
// previous ideal start. A scan that begins a whole period or more after its
// ideal start answers folded expiries: it is measured against the latest grid
// point at or before its start, and the skipped points count as missed, so
// one long stall shows up once instead of shifting every later scan.
inline GridAnalysis analyse_grid(int64_t armed_ns, int64_t period_ns, const ScanRecord *scans, size_t n) {
    GridAnalysis g;
    g.lateness.reserve(n);
    g.duration.reserve(n);
    g.ideal.reserve(n);
    int64_t ideal = armed_ns + period_ns;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) ideal += period_ns;
        if (scans[i].begin - ideal >= period_ns) {
            const int64_t skipped = (scans[i].begin - ideal) / period_ns;
            ideal += skipped * period_ns;
            g.missed += static_cast<size_t>(skipped);
        }
        g.ideal.push_back(ideal);
        g.lateness.push_back(scans[i].begin - ideal);
        g.duration.push_back(scans[i].end - scans[i].begin);
        if (scans[i].end > ideal + period_ns) ++g.overruns;
    }
    return g;
}

// Ratio of two statistics; 0 when the reference is not positive.
inline double ratio(int64_t ours, int64_t reference) {
    return reference > 0 ? static_cast<double>(ours) / static_cast<double>(reference) : 0.0;
}

}  // namespace scan_timing
