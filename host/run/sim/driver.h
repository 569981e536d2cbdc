// The scans of a simulated run, made by the tool itself in virtual time.
//
// The module is started as always, but with its own scan timer armed with the
// longest period that the timer takes, so that its scan thread stays idle in
// its wait for the whole run. The tool then runs each scan on its own thread:
// it sets __CURRENT_TIME to the scan's virtual time, calls __run, and takes the
// snapshot that the scan handed over right after the call, on the same thread.
// A separate collecting thread would race the next __run for the snapshot
// buffer: a scan that found the buffer still busy would make no snapshot, and
// which scans those are would depend on the machine. Taken on the same thread,
// the buffer is always free again before the next scan, so every scan makes
// its snapshot, and the registration changes of a step land between the same
// two scans on every run.
//
// stopPLC ends the run as always: it wakes the module's own scan thread,
// which makes the one last scan after the tool's last.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/session/log_reader.h"
#include "host/module/module.h"
#include "host/session/debug_session.h"
#include "host/run/sim/options.h"
#include "host/run/sim/virtual_clock.h"

namespace host {

class SimDriver {
public:
    // The longest period that the module's timer takes: 2^31 - 1 whole
    // milliseconds (about 24.8 days), also used as the delay to its first
    // expiry.
    static constexpr uint64_t kIdlePeriodNs = uint64_t{INT32_MAX} * 1000000;

    // base_period_ns as the module would get it (0 for the module's default):
    // the scans run at the period the module's timer would run, whole
    // milliseconds and at least one.
    SimDriver(const Module &module, DebugSession &session, const SimSettings &settings, uint64_t base_period_ns);

    // Around startPLC: the start arms the module's timer with the idle
    // period, so that not even one scan can run on the module's thread
    // before the tool's first; then the base period goes back for whoever
    // reads it.
    void before_start();
    void after_start();
    // Real time starts here: the pacing and real_seconds() count from it.
    void start_clock() { origin_ = std::chrono::steady_clock::now(); }

    // Runs the next scan and takes its snapshot (see session.h for the
    // order). Returns false, running nothing, once the next scan's time
    // stamp no longer fits the module's 32-bit seconds.
    bool scan();

    uint64_t scans() const { return scans_.load(std::memory_order_relaxed); }
    // Virtual nanoseconds since the start: of the newest scan, of the next.
    int64_t now_ns() const { return clock_.since_start(scans()); }
    int64_t next_ns() const { return clock_.since_start(scans() + 1); }
    const std::atomic<int64_t> &virtual_ns() const { return virtual_ns_; }
    const VirtualClock &clock() const { return clock_; }

    // When the next scan is due in real time; false when the run goes as
    // fast as the host can.
    bool paced() const { return settings_.speed > 0; }
    std::chrono::steady_clock::time_point next_due() const;

    // Seconds of real time since start_clock().
    double real_seconds() const;

    // The virtual time of the scan whose tick a log message carries.
    void restamp(LogEntry &entry) const;

private:
    const Module &module_;
    DebugSession &session_;
    SimSettings settings_;
    VirtualClock clock_;
    std::chrono::steady_clock::time_point origin_;
    std::atomic<uint64_t> scans_{0};
    std::atomic<int64_t> virtual_ns_{0};
};

}  // namespace host
