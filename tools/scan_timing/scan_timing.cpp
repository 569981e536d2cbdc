// scan_timing: runs the module at a given base period for a given number of
// scans and records, for every scan of the module's own scan thread, how late
// it started against its ideal start and how long it took. On Linux it runs
// cyclictest in the same run, at the same period and the same (default)
// scheduling, as the reference for what this machine's timer wake-up can
// achieve, and prints our lateness next to its latency as a ratio.
//
//   scan_timing [--period-us N] [--scans N] [--trace] [--no-reference]
//               [--realtime [--priority N]] [--load] [--samples FILE]
//
// --realtime starts the module as plc_host --realtime does (SCHED_FIFO at the
// given priority, default 80, with locked memory on Linux; the high priority
// class and a time-critical scan thread on Windows), and runs cyclictest at
// the same priority (-m -p N). --load keeps every core busy with stress-ng for
// the whole run.
//
// The scans are observed through the module's internal scan observer seam,
// which this tool can reach because it links the module's objects statically;
// the observer only stores two monotonic time stamps per scan into memory
// reserved before the start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/os/os.h"
#include "platform/platform.h"
#include "runtime/kernel.h"
#include "runtime/scan_probe.h"
#include "tools/scan_timing/scan_stats.h"
#include "velmora_plc.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

using plc::probe::ScanEvent;
using scan_timing::ScanRecord;
using scan_timing::Summary;

struct Options {
    int64_t period_us = 50000;
    uint32_t scans = 1200;
    bool trace = false;
    bool reference = true;
    bool realtime = false;
    int priority = 80;
    bool load = false;
    std::string samples;
};

// Written by the observer; read by the main thread only after stopPLC has
// joined the scan thread.
std::vector<ScanRecord> records;
std::atomic<uint32_t> scans_done{0};
int64_t armed_ns = 0;
bool armed_seen = false;

void observe(ScanEvent event) {
    const int64_t now = plat::monotonic_ns();
    switch (event) {
        case ScanEvent::kTimerArmed:
            // Only the arming in startPLC: this tool never realigns the timer.
            if (!armed_seen) {
                armed_ns = now;
                armed_seen = true;
            }
            break;
        case ScanEvent::kScanBegin: {
            const uint32_t i = scans_done.load(std::memory_order_relaxed);
            if (i < records.size()) records[i].begin = now;
            break;
        }
        case ScanEvent::kScanEnd: {
            const uint32_t i = scans_done.load(std::memory_order_relaxed);
            if (i < records.size()) records[i].end = now;
            // [publish:D] Pairs with [read:D] in main: the scan's record is
            // complete before it is counted. The relaxed loads above read back
            // the scan thread's own count.
            scans_done.store(i + 1, std::memory_order_release);
            break;
        }
    }
}

bool parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--period-us") {
            const char *v = value("--period-us");
            if (!v) return false;
            o->period_us = std::strtoll(v, nullptr, 10);
        } else if (a == "--scans") {
            const char *v = value("--scans");
            if (!v) return false;
            o->scans = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--samples") {
            const char *v = value("--samples");
            if (!v) return false;
            o->samples = v;
        } else if (a == "--trace") {
            o->trace = true;
        } else if (a == "--no-reference") {
            o->reference = false;
        } else if (a == "--realtime") {
            o->realtime = true;
        } else if (a == "--priority") {
            const char *v = value("--priority");
            if (!v) return false;
            o->priority = static_cast<int>(std::strtol(v, nullptr, 10));
        } else if (a == "--load") {
            o->load = true;
        } else {
            std::fprintf(stderr,
                         "usage: scan_timing [--period-us N] [--scans N] [--trace] [--no-reference] "
                         "[--realtime [--priority N]] [--load] [--samples FILE]\n");
            return false;
        }
    }
    // A timing run measures periods of a few milliseconds; an hour is far
    // beyond that and keeps the period well inside what the timer accepts.
    constexpr int64_t kLongestPeriodUs = 3600LL * 1000 * 1000;
    if (o->period_us < 1000 || o->period_us > kLongestPeriodUs || o->period_us % 1000 != 0 || o->scans < 10) {
        std::fprintf(stderr,
                     "the period must be a whole number of milliseconds (the scan timer's "
                     "resolution) of at most an hour, and there must be at least 10 scans\n");
        return false;
    }
    return true;
}

// ---- The reference: cyclictest, Linux only ------------------------------------

struct Reference {
#ifndef _WIN32
    pid_t pid = -1;
    char path[64] = "/tmp/scan_timing_cyclictest_XXXXXX";
    int fd = -1;
#endif
    bool started = false;
};

// Starts cyclictest with one measuring thread at the scan period, with the
// same scheduling as the scan thread: SCHED_OTHER, nice 0 by default (without
// --policy cyclictest run by root would pick a real-time priority), or with
// --realtime SCHED_FIFO at the same priority with locked memory (-m -p N),
// for the same number of loops. --laptop keeps it from writing /dev/cpu_dma_latency, which
// would change the power-management latency of the whole machine and so the
// conditions of the scan thread measured beside it. --secaligned puts its
// wake-ups on whole seconds of the monotonic clock, so that the scans can be
// placed half a period away from them (see start_half_a_period_off).
bool start_reference(const Options &o, Reference *r) {
#ifdef _WIN32
    (void)o;
    (void)r;
    return false;
#else
    r->fd = mkstemp(r->path);
    if (r->fd < 0) return false;
    const std::string interval = std::to_string(o.period_us);
    const std::string loops = std::to_string(o.scans);
    const std::string priority = std::to_string(o.priority);
    std::vector<const char *> args = {"cyclictest", "--laptop", "-t", "1", "-d", "0", "--secaligned",
                                      "-i", interval.c_str(), "-l", loops.c_str(), "-v", "-N", "-q"};
    if (o.realtime) {
        for (const char *a : {"-m", "-p", priority.c_str(), "--policy=fifo"}) args.push_back(a);
    } else {
        args.push_back("--policy=other");
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, r->fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, r->fd, STDERR_FILENO);
    const int rc =
        posix_spawnp(&r->pid, "cyclictest", &actions, nullptr, const_cast<char **>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cyclictest could not be started (%s); install rt-tests\n", std::strerror(rc));
        close(r->fd);
        unlink(r->path);
        return false;
    }
    r->started = true;
    return true;
#endif
}

// Waits for cyclictest and reads its per-loop latencies ("thread: loop: ns").
std::vector<int64_t> finish_reference(Reference *r) {
    std::vector<int64_t> latencies;
#ifndef _WIN32
    if (!r->started) return latencies;
    int status = 0;
    waitpid(r->pid, &status, 0);
    FILE *f = std::fopen(r->path, "r");
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned thread = 0, loop = 0;
            long long ns = 0;
            if (std::sscanf(line, " %u: %u: %lld", &thread, &loop, &ns) == 3) latencies.push_back(ns);
        }
        std::fclose(f);
    }
    close(r->fd);
    unlink(r->path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "cyclictest ended with status %d\n", status);
#else
    (void)r;
#endif
    return latencies;
}

// Waits until half a period after a whole second of the monotonic clock. The
// scan timer is armed right after, so the scans fall half a period away from
// cyclictest's wake-ups (which --secaligned puts on whole seconds, for any
// period that divides a second): two wake-ups due at the same instant would
// compete for the same timer interrupt and CPUs, and whichever ran second
// would show the other's cost as its own latency.
void start_half_a_period_off(int64_t period_ns) {
    constexpr int64_t kSecond = 1000000000;
    const int64_t now = plat::monotonic_ns();
    // A whole second at least 300 ms away, so cyclictest has started and
    // chosen the same second or an earlier one.
    const int64_t second = (now + 300000000 + kSecond - 1) / kSecond * kSecond;
    const int64_t target = second + period_ns / 2;
    std::this_thread::sleep_for(std::chrono::nanoseconds(target - now));
}

// ---- Optional machine load: every core busy with stress-ng, Linux only -------------

struct Load {
#ifndef _WIN32
    pid_t pid = -1;
#endif
    bool started = false;
};

// Starts one stress-ng CPU worker per online core, at default scheduling,
// for longer than the run; stop_load ends it.
bool start_load(int64_t seconds, Load *l) {
#ifdef _WIN32
    (void)seconds;
    (void)l;
    std::fprintf(stderr, "--load runs stress-ng, on Linux only\n");
    return false;
#else
    const std::string timeout = std::to_string(seconds) + "s";
    const char *args[] = {"stress-ng", "--cpu", "0", "--timeout", timeout.c_str(), "--quiet", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&l->pid, "stress-ng", &actions, nullptr, const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "stress-ng could not be started (%s); install stress-ng\n", std::strerror(rc));
        return false;
    }
    l->started = true;
    // The workers start and spread over the cores before the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
#endif
}

void stop_load(Load *l) {
#ifndef _WIN32
    if (!l->started) return;
    kill(l->pid, SIGTERM);
    int status = 0;
    waitpid(l->pid, &status, 0);
#else
    (void)l;
#endif
}

// ---- Optional host load: every entry traced, snapshots collected ------------------

std::atomic<bool> host_running{false};

void host_debug_loop() {
    uint32_t tick = 0, size = 0;
    void *buffer = nullptr;
    while (GetDebugData(&tick, &size, &buffer) == 0) {
        FreeDebugData();
        if (!host_running.load(std::memory_order_relaxed)) break;
    }
}

void trace_everything() {
    suspendDebug(0);
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) RegisterDebugVariable(i, nullptr);
    resumeDebug();
}

// ---- Report ---------------------------------------------------------------------

void print_row(const char *name, const Summary &s) {
    std::printf("%-22s %8zu %10.1f %10.1f %10.1f %10.1f %10.1f\n", name, s.count, s.min / 1e3, s.median / 1e3,
                s.p99 / 1e3, s.p999 / 1e3, s.max / 1e3);
}

void print_ratio(const Summary &ours, const Summary &ref) {
    using scan_timing::ratio;
    std::printf("%-22s %8s %10.2f %10.2f %10.2f %10.2f %10.2f\n", "lateness / reference", "",
                ratio(ours.min, ref.min), ratio(ours.median, ref.median), ratio(ours.p99, ref.p99),
                ratio(ours.p999, ref.p999), ratio(ours.max, ref.max));
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, &o)) return 2;

    // Everything the observer writes is reserved here, before the start.
    records.assign(o.scans, ScanRecord{});
    common_ticktime__ = static_cast<uint64_t>(o.period_us) * 1000;
    const int64_t period_ns = static_cast<int64_t>(plc::kernel::timer_period_ms(common_ticktime__)) * 1000000;

    Load load;
    if (o.load && !start_load(period_ns * o.scans / 1000000000 + 30, &load)) return 1;

    Reference ref;
    if (o.reference && start_reference(o, &ref)) start_half_a_period_off(period_ns);

    plc::probe::scan_observer.store(observe, std::memory_order_relaxed);
    int started = -1;
    if (o.realtime) {
        std::string why;
        if (!host::os::start_realtime(
                o.priority, [] { return startPLC(0, nullptr); }, [] { return static_cast<void *>(PLC_thread); },
                started, why)) {
            std::fprintf(stderr, "--realtime: %s\n", why.c_str());
            if (started == 0) stopPLC();
            stop_load(&load);
            return 1;
        }
    } else {
        started = startPLC(0, nullptr);
    }
    if (started != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        stop_load(&load);
        return 1;
    }
    std::thread host;
    if (o.trace) {
        trace_everything();
        host_running = true;
        host = std::thread(host_debug_loop);
    }
    // This thread sleeps for about as long as the scans still need and wakes
    // seldom, so that it disturbs neither the scan thread nor the reference.
    // [read:D] Pairs with the scan's [publish:D].
    for (uint32_t done; (done = scans_done.load(std::memory_order_acquire)) < o.scans;)
        std::this_thread::sleep_for(std::chrono::nanoseconds(period_ns * (o.scans - done) + 1000000));
    host_running = false;
    stopPLC();
    if (host.joinable()) host.join();
    plc::probe::scan_observer.store(nullptr, std::memory_order_relaxed);

    const std::vector<int64_t> reference = finish_reference(&ref);
    stop_load(&load);
    const auto grid = scan_timing::analyse_grid(armed_ns, period_ns, records.data(), records.size());
    const Summary lateness = scan_timing::summarize(grid.lateness);
    const Summary duration = scan_timing::summarize(grid.duration);

    const std::string scheduling =
        o.realtime ? "real-time priority " + std::to_string(o.priority) : std::string("default priority");
    std::printf("base period %lld us, %u scans, tracing %s, scan thread at %s, %s\n",
                static_cast<long long>(o.period_us), o.scans, o.trace ? "all 112 entries" : "off",
                scheduling.c_str(), o.load ? "every core loaded by stress-ng" : "no load");
    std::printf("%-22s %8s %10s %10s %10s %10s %10s   (microseconds)\n", "", "samples", "min", "median", "p99",
                "p99.9", "max");
    print_row("scan start lateness", lateness);
    print_row("scan duration", duration);
    if (!reference.empty()) {
        const Summary r = scan_timing::summarize(reference);
        print_row("cyclictest latency", r);
        print_ratio(lateness, r);
    } else if (o.reference) {
        std::printf("reference: none (cyclictest runs on Linux only)\n");
    }
    std::printf("overruns %zu, missed expiries %zu\n", grid.overruns, grid.missed);

    if (!o.samples.empty()) {
        FILE *f = std::fopen(o.samples.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", o.samples.c_str());
            return 1;
        }
        std::fprintf(f, "scan,ideal_ns,lateness_ns,duration_ns\n");
        for (size_t i = 0; i < grid.lateness.size(); ++i)
            std::fprintf(f, "%zu,%lld,%lld,%lld\n", i, static_cast<long long>(grid.ideal[i]),
                         static_cast<long long>(grid.lateness[i]), static_cast<long long>(grid.duration[i]));
        std::fclose(f);
    }
    return 0;
}
