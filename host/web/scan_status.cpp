// Scan rate and observed period for the web monitor.
#include "host/web/scan_status.h"

namespace host::web {

void ScanStatusBoard::set_period_ms(double ms) {
    std::lock_guard lock(mutex_);
    status_.period_ms = ms;
}

void ScanStatusBoard::set_scan_rate(double rate, uint32_t tick, double host_time) {
    std::lock_guard lock(mutex_);
    status_.scan_rate = rate;
    status_.tick = tick;
    status_.host_time = host_time;
}

void ScanStatusBoard::add(const Snapshot &snapshot) {
    std::lock_guard lock(mutex_);
    recent_.add(snapshot.tick, snapshot.host_seconds());
}

ScanStatus ScanStatusBoard::status() const {
    std::lock_guard lock(mutex_);
    ScanStatus out = status_;
    const ScanStatsSummary s = recent_.summary();
    out.snapshots = s.snapshots;
    out.missed = s.missed;
    if (s.median_ms) out.observed_period_ms = *s.median_ms;
    if (s.worst_ms) out.worst_period_ms = *s.worst_ms;
    return out;
}

}  // namespace host::web
