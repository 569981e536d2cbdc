// One run of the module as every command makes it: set the identity and the
// base period, start, register the traced and forced variables, serve Python
// requests, play the scenario, and stop cleanly however the run ends.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/base/exit_codes.h"
#include "host/session/log_reader.h"
#include "host/module/manifest.h"
#include "host/module/module.h"
#include "host/session/python_service.h"
#include "host/session/scan_stats.h"
#include "host/scenario/scenario.h"
#include "host/scenario/scenario_player.h"
#include "host/session/debug_session.h"
#include "host/session/device_health.h"
#include "host/run/sim/options.h"

namespace host {

struct RunSettings {
    std::optional<std::string> plc_id;      // hexadecimal digit pairs
    std::optional<uint32_t> period_ms;      // the scan timer runs in whole milliseconds
    std::vector<Step> steps;                // --force values come first, at time 0
    std::string scenario;                   // the scenario's name in messages
    std::optional<int64_t> duration_ns;     // how long to run; none runs until stopped
    std::optional<SimSettings> simulation;  // the tool runs the scans in virtual time
    std::optional<int> realtime_priority;   // --realtime: the scans' real-time priority
};

class Runner {
public:
    Runner(const Module &module, const Manifest &manifest, RunSettings settings);

    // Variables to trace; see DebugSession::watch for changes during the run.
    bool watch(uint32_t index) { return session_.watch(index); }
    bool unwatch(uint32_t index) { return session_.unwatch(index); }

    // A companion thread of the run (such as the Modbus binding): started
    // once the first registration is made, stopped before the module stops,
    // in reverse order. Call before run().
    void add_service(std::function<void()> start, std::function<void()> stop) {
        services_.push_back({std::move(start), std::move(stop)});
    }

    // Called on the collecting thread after every snapshot; it must return at
    // once (at most take a lock that is only held briefly). Call before run().
    void add_snapshot_listener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
    // The same, with each snapshot itself, before the command takes it: for
    // a server that keeps its own record of every scan. It must only copy
    // what it needs and return. Call before run().
    void add_snapshot_observer(std::function<void(const Snapshot &)> observer) {
        observers_.push_back(std::move(observer));
    }

    // Starts the module and calls step(now) about every poll_ms until the
    // duration ends, the scenario or step() asks to stop, a scenario check
    // fails, or the user interrupts; after the stop calls finish. Returns the
    // process exit code: kExitCheckFailed when a check failed or was never
    // reached, else kExitOk. In a simulated run now, the duration and the
    // scenario's times are virtual, and step() is called between scans about
    // every poll_ms of real time (every 10 ms at least).
    int run(const std::function<bool(double now)> &step, int poll_ms, const std::function<void()> &finish = {});

    // Applies an operator action now. Returns false for a stop. change, when
    // given, receives the request's number (DebugSession::force).
    bool apply(const Action &action, uint64_t *change = nullptr);

    // The scenario as it plays: its status, failure and checks.
    const ScenarioPlayer &player() const { return player_; }

    // Scans and snapshots observed so far; safe to call during the run.
    ScanStatsSummary stats() const;

    // The lines a run ends with, for standard error: the scenario's failure
    // and summary, then the scan statistics; nothing when the module did not
    // start.
    std::string closing_report() const;

    // Snapshots received since the last call, oldest first.
    std::vector<Snapshot> take_snapshots();
    std::optional<Snapshot> latest() const;

    // Scans per second over about the last second.
    double scan_rate() const { return rate_; }
    uint32_t scans() const { return module_.read_tick(); }

    DebugSession &session() { return session_; }
    // The field devices' health, which the device binding keeps up to date.
    DeviceHealthBoard &devices() { return devices_; }
    PythonService &python() { return python_; }
    LogReader &log() { return log_; }
    const HostClock &clock() const { return clock_; }
    std::atomic<bool> &interrupted() { return interrupted_; }
    bool simulated() const { return settings_.simulation.has_value(); }

private:
    void sample_rate(double now);
    // Sets PLC_ID and starts the module, or says why it did not start.
    bool start_module();
    // Ends the session and stops the module, then calls finish.
    void stop_module(const std::function<void()> &finish);
    int run_simulated(const std::function<bool(double now)> &step, int poll_ms, const std::function<void()> &finish);

    const Module &module_;
    RunSettings settings_;
    std::string plc_id_;  // PLC_ID points here while the module runs

    HostClock clock_;
    DebugSession session_;
    DeviceHealthBoard devices_;
    PythonService python_;
    LogReader log_;
    std::atomic<bool> interrupted_{false};
    bool started_ = false;

    ScenarioPlayer player_;

    mutable std::mutex mutex_;
    std::vector<Snapshot> pending_;
    std::vector<Snapshot> for_player_;  // only while the scenario has checks to make
    std::optional<Snapshot> latest_;
    ScanStats stats_;

    std::vector<std::pair<std::function<void()>, std::function<void()>>> services_;
    std::vector<std::function<void()>> listeners_;
    std::vector<std::function<void(const Snapshot &)>> observers_;

    // The scan counter as read about every poll, over about the last second.
    ScanStats rate_window_{1.0};
    double rate_ = 0;
};

}  // namespace host
