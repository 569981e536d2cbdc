// The run of the module shared by every command.
#include "host/runner.h"

#include <cstdio>
#include <thread>

#include "host/os.h"

namespace host {

Runner::Runner(const Module &module, const Manifest &manifest, RunSettings settings)
    : module_(module), settings_(std::move(settings)),
      session_(module, manifest, clock_), python_(module), log_(module) {
    session_.on_snapshot = [this](const Snapshot &snap) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(snap);
            latest_ = snap;
        }
        for (const auto &listener : listeners_) listener();
    };
}

bool Runner::apply(const Action &action) {
    switch (action.kind) {
        case Action::Kind::Force:
            for (const auto &[variable, value] : action.forces) session_.force(variable->index, value);
            return true;
        case Action::Kind::Release:
            for (const Variable *variable : action.releases) session_.release(variable->index);
            return true;
        case Action::Kind::ReleaseAll:
            session_.release_all();
            return true;
        case Action::Kind::Stop:
            return false;
    }
    return true;
}

std::vector<Snapshot> Runner::take_snapshots() {
    std::lock_guard lock(mutex_);
    std::vector<Snapshot> out;
    out.swap(pending_);
    return out;
}

std::optional<Snapshot> Runner::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void Runner::sample_rate(double now) {
    const uint32_t tick = module_.read_tick();
    rate_samples_.emplace_back(now, tick);
    while (rate_samples_.size() > 2 && now - rate_samples_.front().first > 1.0) rate_samples_.pop_front();
    const auto &[t0, k0] = rate_samples_.front();
    if (now - t0 > 0.2) rate_ = static_cast<double>(static_cast<uint32_t>(tick - k0)) / (now - t0);
}

int Runner::run(const std::function<bool(double now)> &step, int poll_ms, const std::function<void()> &finish) {
    os::install_interrupt_handler(&interrupted_);

    if (settings_.plc_id) {
        plc_id_ = *settings_.plc_id;
        *module_.PLC_ID = plc_id_.data();
    }
    if (settings_.period_ms)
        *module_.common_ticktime = static_cast<uint64_t>(*settings_.period_ms * 1e6 + 0.5);

    int started = -1;
    if (settings_.realtime_priority) {
        std::string why;
        const bool ok = os::start_realtime(
            *settings_.realtime_priority, [this] { return module_.startPLC(0, nullptr); },
            [this] { return module_.PLC_thread ? *module_.PLC_thread : nullptr; }, started, why);
        if (!ok) {
            if (started == 0) module_.stopPLC();
            std::fprintf(stderr, "plc_host: error: --realtime: %s\n", why.c_str());
            return kExitStartFailed;
        }
    } else {
        started = module_.startPLC(0, nullptr);
    }
    if (started != 0) {
        std::fprintf(stderr, "plc_host: error: startPLC failed for the module '%s'\n", module_.path.c_str());
        return kExitStartFailed;
    }
    clock_.start();

    // Steps due at the start shape the first registration, which is made
    // before anything else, so that they hold from the very first scan.
    size_t next = 0;
    bool stop = false;
    while (next < settings_.steps.size() && settings_.steps[next].at <= 0 && !stop)
        stop = !apply(settings_.steps[next++].action);
    session_.begin();
    python_.start();
    for (auto &service : services_) service.first();

    while (!stop) {
        const double now = clock_.seconds();
        while (next < settings_.steps.size() && settings_.steps[next].at <= now && !stop)
            stop = !apply(settings_.steps[next++].action);
        if (stop || interrupted_.load()) break;
        if (settings_.duration && now >= *settings_.duration) break;
        sample_rate(now);
        if (!step(now)) break;
        if (poll_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }

    // The stop: the services end first, so that nothing forces any more; no
    // registration may overlap stopPLC; the stop itself wakes the snapshot
    // and Python threads, which then end.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) it->second();
    session_.end();
    module_.stopPLC();
    session_.join();
    python_.join();
    if (finish) finish();
    return kExitOk;
}

}  // namespace host
