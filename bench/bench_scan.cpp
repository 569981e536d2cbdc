// The cost of one scan, of the snapshot hand-over and of the retain CRC.
//
// The module is started with a base period of an hour, so its own scan thread
// stays parked in its timer wait and the benchmark thread runs __run itself:
// the same code, on the same state, that a scan runs. The hand-over is timed
// between two threads with manual time; the CRC is timed per byte. Each
// figure has a reference beside it: the scan traced against the untraced
// scan, the hand-over against a bare POSIX semaphore and against a condition
// variable woken under and after its mutex, the CRC against zlib.
//
// On a shared machine whose load changes during the run, run it with
// --benchmark_enable_random_interleaving=true so that the benchmarks compared
// with each other see the same conditions.
#include <benchmark/benchmark.h>

#include <semaphore.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "velmora_plc.h"

namespace {

// ---- One scan ----------------------------------------------------------------

enum TraceMode : int64_t {
    kTracingOff,
    kNothingTraced,
    kAllTraced
};

void set_tracing(TraceMode mode) {
    suspendDebug(0);  // take the section, tracing on
    ResetDebugVariables();
    if (mode == kAllTraced)
        for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) RegisterDebugVariable(i, nullptr);
    if (mode == kTracingOff) {
        // Release the section again and switch tracing off.
        resumeDebug();
        suspendDebug(1);
    } else {
        resumeDebug();
    }
    FreeDebugData();
}

// One __run as the scan thread runs it. With tracing on, the buffer is given
// back after every scan, as a host that keeps up does, so that every scan
// makes its snapshot instead of falling back to the retain-only pass.
void BM_Run(benchmark::State &state) {
    const auto mode = static_cast<TraceMode>(state.range(0));
    set_tracing(mode);
    for (auto _ : state) {
        __run();
        if (mode != kTracingOff) FreeDebugData();
    }
    uint32_t tick = 0, size = 0;
    void *buffer = nullptr;
    if (mode != kTracingOff) {
        // The last snapshot's size shows what the pass copied.
        __run();
        GetDebugData(&tick, &size, &buffer);
        FreeDebugData();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(size);
    set_tracing(kTracingOff);
}
BENCHMARK(BM_Run)->ArgName("trace")->Arg(kTracingOff)->Arg(kNothingTraced)->Arg(kAllTraced);

// ---- Snapshot hand-over ----------------------------------------------------------

// Measures, with manual time, how long a thread that is blocked waiting takes
// to return after the other side's wake-up call: t0 is taken just before the
// wake-up, t1 by the waiter as soon as its wait has returned. Before each
// wake-up the waiter is given time to block for real, so what is measured is
// the wake-up of a sleeping thread, as with a host waiting between scans.
template <class Wait, class Wake>
void hand_over(benchmark::State &state, Wait wait, Wake wake) {
    std::atomic<int> ready{0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> t1{0};
    std::vector<int64_t> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    // The labels name the partners: [publish:R] pairs with [read:R] (the
    // waiter is about to wait), [publish:T] with [read:T] (its wait has
    // returned), [publish:S] with [read:S] (the run ends). The relaxed
    // resets are the measuring thread's own, read back only by itself
    // before the next wake-up, which orders them for the waiter.
    std::thread waiter([&] {
        for (;;) {
            ready.store(1, std::memory_order_release);  // [publish:R]
            wait();
            const int64_t now = plat::monotonic_ns();
            if (stop.load(std::memory_order_acquire)) break;  // [read:S]
            t1.store(now, std::memory_order_release);         // [publish:T]
        }
    });
    for (auto _ : state) {
        while (ready.load(std::memory_order_acquire) == 0) {  // [read:R]
        }
        ready.store(0, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        t1.store(0, std::memory_order_relaxed);
        const int64_t t0 = plat::monotonic_ns();
        wake();
        int64_t end;
        while ((end = t1.load(std::memory_order_acquire)) == 0) {  // [read:T]
        }
        state.SetIterationTime(static_cast<double>(end - t0) * 1e-9);
        samples.push_back(end - t0);
    }
    while (ready.load(std::memory_order_acquire) == 0) {  // [read:R]
    }
    stop.store(true, std::memory_order_release);  // [publish:S]
    wake();
    waiter.join();
    // On a virtual machine a few wake-ups wait for the host to schedule the
    // virtual CPU and take milliseconds; they dominate the mean that the time
    // column shows, so the distribution of single hand-overs is reported too.
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        auto rank = [&](double p) {
            return static_cast<double>(samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))]);
        };
        state.counters["p50_ns"] = rank(0.5);
        state.counters["p90_ns"] = rank(0.9);
        state.counters["p99_ns"] = rank(0.99);
    }
}

// The publication's hand-over: InitiateDebugTransfer is what the end of a
// scan's traced pass calls, and GetDebugData is what the host waits in.
void BM_HandOver_GetDebugData(benchmark::State &state) {
    set_tracing(kNothingTraced);
    hand_over(
        state,
        [] {
            uint32_t tick = 0, size = 0;
            void *buffer = nullptr;
            GetDebugData(&tick, &size, &buffer);
            FreeDebugData();
        },
        [] { InitiateDebugTransfer(); });
    set_tracing(kTracingOff);
}
// Each iteration also sleeps 300 us on purpose, so a shorter minimum time
// keeps the run short while still timing thousands of hand-overs.
BENCHMARK(BM_HandOver_GetDebugData)->UseManualTime()->MinTime(0.1);

// Reference: the same two threads over a bare POSIX semaphore.
void BM_HandOver_PosixSemaphore(benchmark::State &state) {
    sem_t sem;
    sem_init(&sem, 0, 0);
    hand_over(
        state, [&] { sem_wait(&sem); }, [&] { sem_post(&sem); });
    sem_destroy(&sem);
}
BENCHMARK(BM_HandOver_PosixSemaphore)->UseManualTime()->MinTime(0.1);

// The platform's semaphore is a count under a mutex with a condition variable.
// These two references isolate where its wake-up is issued: under the mutex
// (the waiter wakes, finds the mutex still held and blocks once more) or after
// the unlock, as the platform layer does.
struct CondvarSemaphore {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    void wait() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return count > 0; });
        --count;
    }
};

void BM_HandOver_CondvarWakeUnderLock(benchmark::State &state) {
    CondvarSemaphore s;
    hand_over(
        state, [&] { s.wait(); },
        [&] {
            std::lock_guard<std::mutex> lock(s.mu);
            ++s.count;
            s.cv.notify_all();
        });
}
BENCHMARK(BM_HandOver_CondvarWakeUnderLock)->UseManualTime()->MinTime(0.1);

void BM_HandOver_CondvarWakeAfterUnlock(benchmark::State &state) {
    CondvarSemaphore s;
    hand_over(
        state, [&] { s.wait(); },
        [&] {
            {
                std::lock_guard<std::mutex> lock(s.mu);
                ++s.count;
            }
            s.cv.notify_all();
        });
}
BENCHMARK(BM_HandOver_CondvarWakeAfterUnlock)->UseManualTime()->MinTime(0.1);

// ---- CRC-32 of the retain store ---------------------------------------------------

std::vector<uint8_t> crc_input(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

void per_byte(benchmark::State &state, size_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    // Seconds per byte, printed with an SI prefix (n for nanoseconds).
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(n),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_GenerateCRC32Sum(benchmark::State &state) {
    const auto data = crc_input(static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = GenerateCRC32Sum(data.data(), static_cast<unsigned>(data.size()), crc);
        benchmark::DoNotOptimize(crc);
    }
    per_byte(state, data.size());
}
BENCHMARK(BM_GenerateCRC32Sum)->Arg(13)->Arg(302)->Arg(4096)->Arg(65536);

// Reference: zlib's crc32, the same CRC (continued the same way).
void BM_ZlibCrc32(benchmark::State &state) {
    const auto data = crc_input(static_cast<size_t>(state.range(0)));
    uLong crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(crc);
    }
    per_byte(state, data.size());
}
BENCHMARK(BM_ZlibCrc32)->Arg(13)->Arg(302)->Arg(4096)->Arg(65536);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Both CRCs must agree before their speeds are compared.
    const auto probe = crc_input(302);
    if (GenerateCRC32Sum(probe.data(), 302, 0) != crc32(0, probe.data(), 302)) {
        std::fprintf(stderr, "GenerateCRC32Sum and zlib disagree\n");
        return 1;
    }
    // An hour's base period: the module's scan thread waits throughout and
    // the benchmarks run the scan themselves.
    common_ticktime__ = 3600ull * 1000000000ull;
    if (startPLC(0, nullptr) != 0) return 1;
    benchmark::RunSpecifiedBenchmarks();
    stopPLC();
    benchmark::Shutdown();
    return 0;
}
