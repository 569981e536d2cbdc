// Tick alignment: locks the scans to an external periodic pulse.
//
// The host calls align_tick at every pulse of its synchronisation signal. The
// first calls (negative arguments) only count pulses so that the signal's
// average period can be measured; the first call with a percentage ends that
// calibration. From then on every call re-arms the scan timer so that the scan
// period matches the signal on average and the scan that falls due just before
// the next pulse starts the requested fraction of a period ahead of it.
//
// The arithmetic is 64-bit and truncating, with the signed and unsigned steps
// kept apart on purpose: the timer values that come out of it are the ones the
// host relies on, down to the nanosecond.
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/kernel.h"

namespace {

constexpr int32_t kNeverCalibrated = -1;
constexpr int32_t kCalibrated = -2;

// -1: never calibrated; 0 or more: calibrating, the number of pulses counted
// after the first one; -2: calibrated.
int32_t calibration_count = kNeverCalibrated;
// Wall-clock time of the first pulse of the calibration in progress.
IEC_TIME cal_begin{0, 0};
// Tsync, Nticks and FreqCorr keep the names the alignment algorithm is written
// with, so the code reads against it term for term.
//
// Measured average period of the sync signal, in nanoseconds.
int64_t Tsync = 0;
// Whole base periods in one sync period; 0 when the signal is faster than the
// base period.
int32_t Nticks = 0;
// For Nticks >= 1, the part of the sync period beyond Nticks base periods; for
// Nticks = 0, what lifts the base period to the next whole multiple of Tsync.
int64_t FreqCorr = 0;
// __tick at the last alignment made while Nticks is 0.
uint32_t last_tick = 0;

// Time from `from` to `to` in nanoseconds, in 64 bits. The seconds difference is
// formed in 64 bits so that no pair of 32-bit time values can overflow it.
int64_t elapsed_ns(const IEC_TIME &from, const IEC_TIME &to) {
    return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000000000 +
           (static_cast<int64_t>(to.tv_nsec) - from.tv_nsec);
}

// Two's-complement 64-bit product: the truncating multiplication the timer
// arithmetic is defined by, without signed overflow ever being undefined.
int64_t wrapping_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The base period. Before startPLC has replaced a 0 by its 1 ms default, a host
// may already calibrate; dividing by that 0 would bring the host down, so the
// period the scans will actually run at is used instead.
uint64_t base_period() {
    const uint64_t b = common_ticktime__;
    return b != 0 ? b : 1000000;
}

// Ends the calibration with the pulse of this call. Returns false when the
// measured period is not positive: the call fell within the same millisecond
// as the first pulse, or the wall clock stepped back. Such a measurement says
// nothing about the signal, so it is dropped and a new calibration starts at
// this pulse, which is itself a genuine pulse of the signal. Tsync, Nticks and
// FreqCorr keep what they held and the timer is not touched, so the scans go
// on at their previous period until a later call ends the new calibration.
bool end_calibration(const IEC_TIME &now) {
    const int64_t elapsed = elapsed_ns(cal_begin, now);
    const int64_t intervals = static_cast<int64_t>(calibration_count) + 1;
    // Fewer nanoseconds than intervals would average to 0 just the same.
    const int64_t tsync = elapsed > 0 ? elapsed / intervals : 0;
    if (tsync <= 0) {
        cal_begin = now;
        calibration_count = 0;
        return false;
    }
    const uint64_t b = base_period();
    Tsync = tsync;
    Nticks = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Tsync) / b));
    if (Nticks > 0)
        FreqCorr = static_cast<int64_t>(static_cast<uint64_t>(Tsync) % b);
    else
        FreqCorr = Tsync - static_cast<int64_t>(b % static_cast<uint64_t>(Tsync));
    calibration_count = kCalibrated;
    return true;
}

}  // namespace

extern "C" PLC_API void align_tick(int sync_align_ratio) {
    if (sync_align_ratio < 0) {
        if (calibration_count == kNeverCalibrated || calibration_count == kCalibrated) {
            plc::kernel::wall_clock(&cal_begin);
            calibration_count = 0;
        } else {
            ++calibration_count;
        }
        return;
    }

    if (calibration_count == kNeverCalibrated) return;
    if (calibration_count >= 0) {
        IEC_TIME now;
        plc::kernel::wall_clock(&now);
        if (!end_calibration(now)) return;
    }

    IEC_TIME now;
    plc::kernel::wall_clock(&now);
    // How long ago the current scan started. The scan thread writes the stamp
    // while this runs, so it is read field by field without a lock.
    const int64_t phase_full = elapsed_ns(plc::load_value(__CURRENT_TIME), now);
    // The phase is a 32-bit quantity. A scan that started 2,147,483,647 ns or
    // more ago (the module is not scanning, or the clock jumped) would give a
    // wrapped phase that can look perfectly ordinary, and a timer armed from it
    // would put the scans anywhere; such a call changes nothing.
    if (phase_full >= INT32_MAX || phase_full < INT32_MIN) return;
    const int64_t phase = phase_full;

    const int64_t b = static_cast<int64_t>(base_period());
    const int64_t p = sync_align_ratio;
    int64_t delay;
    uint64_t period;
    if (Nticks >= 1) {
        const int64_t tick_period = b + FreqCorr / Nticks;
        const uint64_t offset = static_cast<uint64_t>(wrapping_mul(p, tick_period)) / 100;
        // The correction of frequency and phase is spread evenly over the Nticks
        // scans until the next pulse.
        const int64_t adjusted = b + (FreqCorr + phase - static_cast<int64_t>(offset)) / Nticks;
        delay = adjusted - phase;
        period = static_cast<uint64_t>(Nticks == 1 ? tick_period : adjusted);
    } else {
        // Several pulses fall in one scan; only the first after each new scan
        // acts.
        const uint32_t tick = plc::relaxed_load(__tick);
        if (tick <= last_tick) return;
        last_tick = tick;
        const int64_t tick_period = b + FreqCorr;
        const int64_t adjusted = tick_period + phase - wrapping_mul(p, Tsync) / 100;
        delay = adjusted - phase;
        period = static_cast<uint64_t>(adjusted);
    }
    plc::kernel::set_timer(delay, period);
}
