// Scan statistics of the running controller as the web monitor shows them:
// the configured base period, the scan rate, and the observed period taken
// from the ticks and host times of the snapshots of about the last second.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "host/session/debug_session.h"

namespace host::web {

struct ScanStatus {
    uint32_t tick = 0;
    double host_time = 0;
    double period_ms = 0;           // as configured
    double scan_rate = 0;           // scans per second
    double observed_period_ms = 0;  // median time per tick between snapshots
    double worst_period_ms = 0;     // longest time per tick between snapshots
    uint64_t snapshots = 0;
    uint64_t missed = 0;            // ticks that made no snapshot the tool received
};

class ScanStats {
public:
    void set_period_ms(double ms);
    void set_scan_rate(double rate, uint32_t tick, double host_time);
    void add(const Snapshot &snapshot);
    ScanStatus status() const;

private:
    mutable std::mutex mutex_;
    ScanStatus status_;
    bool have_last_ = false;
    uint32_t last_tick_ = 0;
    double last_time_ = 0;
    std::deque<std::pair<double, double>> intervals_;  // (host time, seconds per tick)
};

}  // namespace host::web
