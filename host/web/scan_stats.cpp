// Scan rate and observed period for the web monitor.
#include "host/web/scan_stats.h"

#include <algorithm>
#include <vector>

namespace host::web {

// Folds snapshots into running totals and a sliding window of seconds-per-tick samples, from which
// status works out the median and worst period on request. The setters store the period and scan
// rate as given. One mutex guards it all, so callers may be on different threads.
void ScanStats::set_period_ms(double ms) {
    std::lock_guard lock(mutex_);
    status_.period_ms = ms;
}

void ScanStats::set_scan_rate(double rate, uint32_t tick, double host_time) {
    std::lock_guard lock(mutex_);
    status_.scan_rate = rate;
    status_.tick = tick;
    status_.host_time = host_time;
}

void ScanStats::add(const Snapshot &snapshot) {
    std::lock_guard lock(mutex_);
    ++status_.snapshots;
    if (have_last_) {
        // Unsigned subtraction stays right when the tick counter wraps. Going from tick 10 to 13
        // in 0.03 s gives 3 ticks, so 2 missed and a 0.01 s sample.
        const uint32_t ticks = snapshot.tick - last_tick_;
        // A repeated tick would divide by zero below.
        if (ticks > 0) {
            status_.missed += ticks - 1;
            intervals_.emplace_back(snapshot.host_time, (snapshot.host_time - last_time_) / ticks);
        }
    }
    have_last_ = true;
    last_tick_ = snapshot.tick;
    last_time_ = snapshot.host_time;
    while (intervals_.size() > 2 && snapshot.host_time - intervals_.front().first > 1.0) intervals_.pop_front();
}

ScanStatus ScanStats::status() const {
    std::lock_guard lock(mutex_);
    ScanStatus out = status_;
    if (!intervals_.empty()) {
        std::vector<double> v;
        v.reserve(intervals_.size());
        for (const auto &entry : intervals_) v.push_back(entry.second);
        // For an even count this picks the upper middle: index 2 of 4.
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        out.observed_period_ms = v[v.size() / 2] * 1e3;
        double worst = 0;
        for (const auto &entry : intervals_) worst = std::max(worst, entry.second);
        out.worst_period_ms = worst * 1e3;
    }
    return out;
}

}  // namespace host::web
