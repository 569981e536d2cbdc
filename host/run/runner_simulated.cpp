// A simulated run: the same start, scenario and stop as a run in real time,
// with the scans made by the tool in virtual time (see sim_driver.h).
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/base/messages.h"
#include "host/run/runner.h"
#include "host/run/sim/driver.h"

namespace host {
int Runner::run_simulated(const std::function<bool(double now)> &step, int poll_ms,
                          const std::function<void()> &finish) {
    const uint64_t requested = settings_.period_ms ? uint64_t{*settings_.period_ms} * 1000000u : *module_.common_ticktime;
    SimDriver driver(module_, session_, *settings_.simulation, requested);
    clock_.follow(&driver.virtual_ns());
    log_.restamp = [&driver](LogEntry &entry) { driver.restamp(entry); };

    driver.before_start();
    if (!start_module()) return kExitStartFailed;
    started_ = true;
    driver.after_start();

    // A step acts from the first scan after its time: after each scan the
    // player sees the scan's snapshot at its virtual time and plays the
    // steps due by then, and the registration they change is made before
    // the next scan. Steps due at the start shape the first registration,
    // as in real time.
    using Status = ScenarioPlayer::Status;
    auto playing = [](Status s) { return s == Status::Playing || s == Status::Finished; };
    bool stop = !playing(player_.advance(0, {}));
    session_.begin_driven();
    python_.start();
    for (auto &service : services_) service.first();

    driver.start_clock();
    const int64_t end_ns = settings_.duration_ns.value_or(INT64_MAX);
    const auto step_interval = std::chrono::milliseconds(std::max(poll_ms, 10));
    auto next_step = std::chrono::steady_clock::now() + step_interval;
    // The command's own work (rows, the view, typed commands) between scans,
    // in real time.
    auto call_step = [&] {
        sample_rate(driver.real_seconds());
        if (!step(static_cast<double>(driver.now_ns()) / 1e9)) stop = true;
        next_step = std::chrono::steady_clock::now() + step_interval;
    };

    int code = kExitOk;
    while (!stop && !interrupted_.load()) {
        if (driver.next_ns() > end_ns) break;
        // At a set speed the next scan waits for its real time, and the
        // command goes on being served while it waits.
        while (driver.paced() && !stop && !interrupted_.load()) {
            const auto now = std::chrono::steady_clock::now();
            const auto due = driver.next_due();
            if (now >= due) break;
            if (now >= next_step) {
                call_step();
                continue;
            }
            std::this_thread::sleep_until(std::min(due, next_step));
        }
        if (stop || interrupted_.load()) break;
        if (!driver.scan()) {
            print_error("virtual time reached the last time stamp the module holds (" + format_utc(INT32_MAX) + " UTC)");
            code = kExitBadInput;
            break;
        }
        std::vector<Snapshot> fresh;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(for_player_);
        }
        if (!playing(player_.advance(driver.now_ns(), fresh))) stop = true;
        session_.give_back();
        if (!stop && std::chrono::steady_clock::now() >= next_step) call_step();
    }

    const double real = driver.real_seconds();
    const uint64_t scans = driver.scans();
    if (real > 0) rate_ = static_cast<double>(scans) / real;
    stop_module(finish);
    if (code == kExitOk && player_.checks_passed() != player_.checks()) code = kExitCheckFailed;
    std::fprintf(stderr, "plc_host: simulated %llu scans, %.3f s of virtual time, in %.3f s (%.0f scans/s)\n",
                 static_cast<unsigned long long>(scans), static_cast<double>(driver.now_ns()) / 1e9, real,
                 real > 0 ? static_cast<double>(scans) / real : 0.0);
    return code;
}

}  // namespace host
