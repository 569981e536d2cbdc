// The run of the module shared by every command.
#include "host/run/runner.h"
#include "host/base/messages.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "host/os/os.h"

namespace host {
namespace {

// A command that never takes its snapshots (log) must not let them pile up,
// and a simulated run makes a hundred thousand a second: beyond this many the
// older half goes. A command that takes them every few hundred milliseconds,
// as every one that uses them does, never loses one.
constexpr size_t kMaxPending = size_t{1} << 16;

}  // namespace

Runner::Runner(const Module &module, const Manifest &manifest, RunSettings settings)
    : module_(module), settings_(std::move(settings)), session_(module, manifest, clock_), python_(module), log_(module), player_(settings_.steps, settings_.scenario, [this](const Action &action, uint64_t &change) { return apply(action, &change); }) {
    // A check can only see what is traced.
    for (uint32_t index : player_.checked_variables()) session_.watch(index);
    // The newest snapshot is the last pending one, or, once they have been
    // taken, a copy kept of it: a snapshot is copied only for the player, and
    // only when the scenario has checks, however fast they come.
    session_.on_snapshot = [this](Snapshot &&snap) {
        for (const auto &observer : observers_) observer(snap);
        {
            std::lock_guard lock(mutex_);
            stats_.add(snap.tick, snap.host_seconds());
            if (player_.has_checks()) for_player_.push_back(snap);
            if (pending_.size() >= kMaxPending)
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(kMaxPending / 2));
            pending_.push_back(std::move(snap));
        }
        for (const auto &listener : listeners_) listener();
    };
}

bool Runner::apply(const Action &action, uint64_t *change) {
    uint64_t number = 0;
    switch (action.kind) {
        // A step's forces, or its releases, reach the module together: the
        // step is one moment of the scenario.
        case Action::Kind::Force: {
            std::vector<DebugSession::Assignment> values;
            for (const auto &[variable, value] : action.forces) values.emplace_back(variable->index, value);
            number = session_.force(values, action.source);
            break;
        }
        case Action::Kind::Release: {
            std::vector<uint32_t> indexes;
            for (const Variable *variable : action.releases) indexes.push_back(variable->index);
            number = session_.release(indexes);
            break;
        }
        case Action::Kind::ReleaseAll:
            number = session_.release_all();
            break;
        case Action::Kind::Stop:
            return false;
    }
    if (change) *change = number;
    return true;
}

ScanStatsSummary Runner::stats() const {
    std::lock_guard lock(mutex_);
    return stats_.summary();
}

std::string Runner::closing_report() const {
    if (!started_) return "";  // the start failed and said so
    std::string out;
    if (const auto &failure = player_.failure()) out += "plc_host: " + failure->message;
    if (player_.has_checks()) out += "plc_host: " + player_.summary() + "\n";
    out += "plc_host: " + describe_scan_stats(scans(), stats()) + "\n";
    return out;
}

std::vector<Snapshot> Runner::take_snapshots() {
    std::lock_guard lock(mutex_);
    std::vector<Snapshot> out;
    out.swap(pending_);
    if (!out.empty()) latest_ = out.back();
    return out;
}

std::optional<Snapshot> Runner::latest() const {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) return pending_.back();
    return latest_;
}

void Runner::sample_rate(double now) {
    rate_window_.add(module_.read_tick(), now);
    if (const auto rate = rate_window_.summary().scans_per_second) rate_ = *rate;
}

bool Runner::start_module() {
    if (settings_.plc_id) {
        plc_id_ = *settings_.plc_id;
        *module_.PLC_ID = plc_id_.data();
    }
    int started = -1;
    if (settings_.realtime_priority) {
        std::string why;
        const bool ok = os::start_realtime(
            *settings_.realtime_priority, [this] { return module_.startPLC(0, nullptr); },
            [this] { return module_.PLC_thread ? *module_.PLC_thread : nullptr; }, started, why);
        if (!ok) {
            if (started == 0) module_.stopPLC();
            print_error("--realtime: " + why);
            return false;
        }
    } else {
        started = module_.startPLC(0, nullptr);
    }
    if (started != 0) {
        print_error("startPLC failed for the module '" + module_.path + "'");
        return false;
    }
    return true;
}

void Runner::stop_module(const std::function<void()> &finish) {
    // The stop: the services end first, so that nothing forces any more; no
    // registration may overlap stopPLC; the stop itself wakes the snapshot
    // and Python threads, which then end.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) it->second();
    session_.end();
    module_.stopPLC();
    session_.join();
    python_.join();
    log_.writers_stopped();
    if (finish) finish();
}

int Runner::run(const std::function<bool(double now)> &step, int poll_ms, const std::function<void()> &finish) {
    os::install_interrupt_handler(&interrupted_);
    if (settings_.simulation) return run_simulated(step, poll_ms, finish);

    if (settings_.period_ms) *module_.common_ticktime = uint64_t{*settings_.period_ms} * 1000000u;
    if (!start_module()) return kExitStartFailed;
    clock_.start();
    started_ = true;

    // Steps due at the start shape the first registration, which is made
    // before anything else, so that they hold from the very first scan.
    using Status = ScenarioPlayer::Status;
    auto playing = [](Status s) { return s == Status::Playing || s == Status::Finished; };
    bool go_on = playing(player_.advance(0, {}));
    session_.begin();
    python_.start();
    for (auto &service : services_) service.first();

    while (go_on) {
        const int64_t now_ns = clock_.nanoseconds();
        const double now = static_cast<double>(now_ns) / 1e9;
        std::vector<Snapshot> fresh;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(for_player_);
        }
        if (!playing(player_.advance(now_ns, fresh)) || interrupted_.load()) break;
        if (settings_.duration_ns && now_ns >= *settings_.duration_ns) break;
        sample_rate(now);
        if (!step(now)) break;
        if (poll_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }

    stop_module(finish);
    const bool all_passed = player_.checks_passed() == player_.checks();
    return all_passed ? kExitOk : kExitCheckFailed;
}

}  // namespace host
