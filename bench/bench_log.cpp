// The message log's append and read paths, side by side with the same record
// format kept behind one std::mutex.
//
// Each benchmark reports "per_msg": wall time per message over all threads, so
// the 1-writer and 4-writer figures compare directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "velmora_plc.h"

namespace {

using plc::log::kHeaderSize;
using plc::log::kMaxMessage;
using plc::log::kRingMask;
using plc::log::kRingSize;

constexpr uint8_t kLevel = 1;
constexpr uint32_t kMessageSize = 64;
const char kMessage[kMessageSize + 1] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The baseline: the same rings, cursors and record bytes, one lock around the
// reservation and both copies, and plain memory under the lock. With
// StampInside the whole append runs under the lock, time stamp included, as a
// log simply put behind one mutex would; without it the time stamp is taken
// before the lock, as the lock-free append takes it before its reservation.
class MutexLog {
public:
    template <bool StampInside>
    int log(uint8_t level, const char *buf, uint32_t size) {
        if (level >= plc::log::kLevels || size > kMaxMessage) return 0;
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (StampInside) lock.lock();
        IEC_TIME now;
        PLC_GetTime(&now);
        uint32_t header[5] = {0, size, __tick, static_cast<uint32_t>(now.tv_sec),
                              static_cast<uint32_t>(now.tv_nsec)};
        if (!StampInside) lock.lock();
        const uint32_t pos = static_cast<uint32_t>(cursor_[level]);
        const uint32_t count = static_cast<uint32_t>(cursor_[level] >> 32);
        header[0] = count;
        put(level, pos, buf, size);
        put(level, (pos + size) & kRingMask, header, kHeaderSize);
        cursor_[level] = (static_cast<uint64_t>(count + 1) << 32) | ((pos + size + kHeaderSize) & kRingMask);
        return 1;
    }

    uint32_t get(uint8_t level, uint32_t index, char *buf, uint32_t max, uint32_t *tick,
                 uint32_t *sec, uint32_t *nsec) {
        if (level >= plc::log::kLevels) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t cursor = cursor_[level];
        if (cursor == 0) return 0;
        uint32_t expected = static_cast<uint32_t>(cursor >> 32);
        uint32_t h = (static_cast<uint32_t>(cursor) - kHeaderSize) & kRingMask;
        uint32_t header[5];
        for (;;) {
            take(level, h, header, kHeaderSize);
            if (header[0] != --expected || header[1] > kMaxMessage) return 0;
            if (header[0] <= index) break;
            h = (h - kHeaderSize - header[1]) & kRingMask;
        }
        if (expected != index) return 0;
        *tick = header[2];
        *sec = header[3];
        *nsec = header[4];
        take(level, (h - header[1]) & kRingMask, buf, max < header[1] ? max : header[1]);
        return header[1];
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &c : cursor_) c = 0;
    }

private:
    void put(uint8_t level, uint32_t pos, const void *src, uint32_t n) {
        const uint32_t first = n < kRingSize - pos ? n : kRingSize - pos;
        std::memcpy(ring_[level] + pos, src, first);
        std::memcpy(ring_[level], static_cast<const char *>(src) + first, n - first);
    }
    void take(uint8_t level, uint32_t pos, void *dst, uint32_t n) {
        const uint32_t first = n < kRingSize - pos ? n : kRingSize - pos;
        std::memcpy(dst, ring_[level] + pos, first);
        std::memcpy(static_cast<char *>(dst) + first, ring_[level], n - first);
    }

    std::mutex mutex_;
    uint64_t cursor_[plc::log::kLevels] = {};
    unsigned char ring_[plc::log::kLevels][kRingSize] = {};
};

MutexLog mutex_log;

void per_message(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations());
    // Summed over the threads, as a rate, inverted: seconds per message.
    state.counters["per_msg"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
}

// The argument is the number of levels the writers share out: 1, all on one
// level; 4, each thread on a level of its own.
uint8_t level_of(const benchmark::State &state) {
    return state.range(0) == 1 ? kLevel : static_cast<uint8_t>(state.thread_index() % 4);
}

void BM_LogMessage_LockFree(benchmark::State &state) {
    if (state.thread_index() == 0) ResetLogCount();
    const uint8_t level = level_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(LogMessage(level, kMessage, kMessageSize));
    per_message(state);
}

template <bool StampInside>
void BM_LogMessage_Mutex(benchmark::State &state) {
    if (state.thread_index() == 0) mutex_log.reset();
    const uint8_t level = level_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(mutex_log.log<StampInside>(level, kMessage, kMessageSize));
    per_message(state);
}

// Fills the level until it has wrapped, so the oldest readable record lies a
// whole ring behind the newest, and returns the indices of both.
template <class Log, class Get>
void fill(Log log_fn, Get get_fn, uint32_t *newest, uint32_t *oldest) {
    const uint32_t n = 3 * kRingSize / (kMessageSize + kHeaderSize);
    for (uint32_t i = 0; i < n; ++i) log_fn(kLevel, kMessage, kMessageSize);
    *newest = n - 1;
    char buf[kMessageSize];
    uint32_t t, s, ns;
    uint32_t i = *newest;
    while (i > 0 && get_fn(kLevel, i - 1, buf, kMessageSize, &t, &s, &ns) != 0) --i;
    *oldest = i;
}

template <bool Oldest>
void BM_GetLogMessage_LockFree(benchmark::State &state) {
    ResetLogCount();
    uint32_t newest, oldest;
    fill(LogMessage, GetLogMessage, &newest, &oldest);
    const uint32_t index = Oldest ? oldest : newest;
    state.counters["walk"] = newest - index;
    char buf[kMessageSize];
    uint32_t t, s, ns;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetLogMessage(kLevel, index, buf, sizeof buf, &t, &s, &ns));
        benchmark::ClobberMemory();
    }
    per_message(state);
}

template <bool Oldest>
void BM_GetLogMessage_Mutex(benchmark::State &state) {
    mutex_log.reset();
    uint32_t newest, oldest;
    fill([](uint8_t l, const char *b, uint32_t n) { return mutex_log.log<true>(l, b, n); },
         [](uint8_t l, uint32_t i, char *b, uint32_t m, uint32_t *t, uint32_t *s, uint32_t *ns) {
             return mutex_log.get(l, i, b, m, t, s, ns);
         },
         &newest, &oldest);
    const uint32_t index = Oldest ? oldest : newest;
    state.counters["walk"] = newest - index;
    char buf[kMessageSize];
    uint32_t t, s, ns;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex_log.get(kLevel, index, buf, sizeof buf, &t, &s, &ns));
        benchmark::ClobberMemory();
    }
    per_message(state);
}

// Appends: one writer; four writers on one level; four writers on four levels.
template <class Fn>
int register_appends(const char *name, Fn fn) {
    benchmark::RegisterBenchmark(name, fn)->ArgName("levels")->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
    benchmark::RegisterBenchmark(name, fn)->ArgName("levels")->Arg(4)->Threads(4)->UseRealTime();
    return 0;
}
const int appends = register_appends("BM_LogMessage_LockFree", BM_LogMessage_LockFree) +
                    register_appends("BM_LogMessage_Mutex", BM_LogMessage_Mutex<true>) +
                    register_appends("BM_LogMessage_MutexStampOutside", BM_LogMessage_Mutex<false>);

BENCHMARK(BM_GetLogMessage_LockFree<false>)->Name("BM_GetLogMessage_LockFree/newest")->UseRealTime();
BENCHMARK(BM_GetLogMessage_Mutex<false>)->Name("BM_GetLogMessage_Mutex/newest")->UseRealTime();
BENCHMARK(BM_GetLogMessage_LockFree<true>)->Name("BM_GetLogMessage_LockFree/oldest")->UseRealTime();
BENCHMARK(BM_GetLogMessage_Mutex<true>)->Name("BM_GetLogMessage_Mutex/oldest")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
