// What the web monitor shows of the scans: the configured base period, the
// scan rate and tick the runner reports, and the observed period over about
// the last second, from the tool's one scan estimator (session/scan_stats.h).
// Written by the command's pump and read by the server's threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "host/session/scan_stats.h"
#include "host/session/snapshot.h"

namespace host::web {

struct ScanStatus {
    uint32_t tick = 0;
    double host_time = 0;
    double period_ms = 0;           // as configured
    double scan_rate = 0;           // scans per second
    double observed_period_ms = 0;  // median time per tick between snapshots
    double worst_period_ms = 0;     // longest time per tick between snapshots
    uint64_t snapshots = 0;
    uint64_t missed = 0;  // ticks that made no snapshot the tool received
};

class ScanStatusBoard {
public:
    void set_period_ms(double ms);
    void set_scan_rate(double rate, uint32_t tick, double host_time);
    void add(const Snapshot &snapshot);
    ScanStatus status() const;

private:
    mutable std::mutex mutex_;
    ScanStatus status_;
    ScanStats recent_{1.0};
};

}  // namespace host::web
