// Running the module's scans in virtual time.
#include "host/run/sim/driver.h"

#include <algorithm>

namespace host {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

// The module replaces a period of 0 by 1 ms at its start, and its timer runs
// in whole milliseconds, truncated, at least one.
int64_t timer_period_ns(uint64_t requested) {
    return static_cast<int64_t>(std::max<uint64_t>(requested / kNsPerMs, 1) * kNsPerMs);
}

}  // namespace

SimDriver::SimDriver(const Module &module, DebugSession &session, const SimSettings &settings,
                     uint64_t base_period_ns)
    : module_(module), session_(session), settings_(settings), clock_(settings.epoch_seconds, timer_period_ns(base_period_ns)) {}

void SimDriver::before_start() { *module_.common_ticktime = kIdlePeriodNs; }

void SimDriver::after_start() {
    // The module reads the base period only while it starts (and when a
    // host aligns the tick, which a simulated run never does).
    *module_.common_ticktime = static_cast<uint64_t>(clock_.period_ns());
}

bool SimDriver::scan() {
    const uint64_t n = scans() + 1;
    IEC_TIME stamp;
    if (!clock_.stamp(n, stamp)) return false;
    // The module's scan thread writes __CURRENT_TIME the same way, field by
    // field, right before its own __run.
    std::atomic_ref<int32_t>(module_.current_time->tv_sec).store(stamp.tv_sec, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(module_.current_time->tv_nsec).store(stamp.tv_nsec, std::memory_order_relaxed);
    scans_.store(n, std::memory_order_relaxed);
    virtual_ns_.store(clock_.since_start(n), std::memory_order_relaxed);
    module_.run();
    session_.receive();
    return true;
}

std::chrono::steady_clock::time_point SimDriver::next_due() const {
    // At a slow speed a long run's last scans lie decades ahead; a time the
    // clock cannot hold is never reached within a run, so it stops there.
    constexpr double kFarthestNs = 1e18;  // about 31 years
    const double real_ns = std::min(static_cast<double>(next_ns()) / settings_.speed, kFarthestNs);
    return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::nano>(real_ns));
}

double SimDriver::real_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void SimDriver::restamp(LogEntry &entry) const {
    // The tick is the scan count modulo 2^32; the message's scan is the one
    // nearest the newest with that tick (the stop's last scan is one after
    // it, a message logged before the first scan carries tick 0).
    const uint64_t newest = scans();
    const int64_t n = static_cast<int64_t>(newest) +
                      static_cast<int32_t>(entry.tick - static_cast<uint32_t>(newest));
    IEC_TIME stamp;
    if (!clock_.stamp(static_cast<uint64_t>(std::max<int64_t>(n, 0)), stamp)) return;
    entry.seconds = stamp.tv_sec;
    entry.nanoseconds = stamp.tv_nsec;
    entry.utc = true;
}

}  // namespace host
