// Stress run: eight host threads work the built module as hosts do, all at
// once, while it scans every millisecond.
//
//   tracer      GetDebugData, reads the snapshot, FreeDebugData
//   forcer A/B  suspendDebug, RegisterDebugVariable (traced or forced, any
//               index, now and then one beyond the table), ResetDebugVariables,
//               resumeDebug; B also switches tracing off for a while
//   writer A/B  LogMessage at all four levels, self-describing messages
//   reader      GetLogCount and GetLogMessage of the newest messages
//   python      the PythonIterator loop (this application posts no request,
//               so the loop just waits, and must end at the stop)
//   monitor     watches __tick
//
// Checks: no data race (under ThreadSanitizer), no deadlock (a watchdog ends
// the run), the scans keep their rate (a tolerant bound) and never stall,
// every snapshot is within the table's size and newer than the one before,
// every message a reader gets while its record cannot have been overwritten
// is exactly as written, no message is lost (at the end every index whose
// record is still in the ring reads back as written, and the newest messages
// of each writer are all there in order), and stopPLC returns within a few
// periods (a tolerant bound).
//
// The module is loaded by name, as a host loads it: the Linux shared object
// natively, the Windows DLL under wine. PLC_STRESS_SECONDS sets the length
// (15 s by default natively, 6 s on Windows; the documented long run is 60 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "held_up_writers.h"
#include "module_loader.h"
#include "velmora_plc.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sizes of the table's entries, from the same list the module's table is made
// of.
constexpr uint32_t kEntrySize[PLC_DEBUG_VARIABLE_COUNT] = {
#define PLC_DEBUG_VAR(index, name, path, type) sizeof(IEC_##type),
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR
};
constexpr uint32_t table_bytes() {
    uint32_t n = 0;
    for (uint32_t s : kEntrySize) n += s;
    return n;
}

constexpr uint32_t kRing = PLC_LOG_RING_SIZE;
constexpr uint32_t kHeader = 20;
constexpr uint32_t kMaxLength = 300;  // longest message the writers log
constexpr int kWriters = 2;
constexpr int kLevels = PLC_LOG_LEVEL_COUNT;

struct Api {
    decltype(&::startPLC) startPLC;
    decltype(&::stopPLC) stopPLC;
    decltype(&::suspendDebug) suspendDebug;
    decltype(&::resumeDebug) resumeDebug;
    decltype(&::RegisterDebugVariable) RegisterDebugVariable;
    decltype(&::ResetDebugVariables) ResetDebugVariables;
    decltype(&::GetDebugData) GetDebugData;
    decltype(&::FreeDebugData) FreeDebugData;
    decltype(&::LogMessage) LogMessage;
    decltype(&::GetLogCount) GetLogCount;
    decltype(&::GetLogMessage) GetLogMessage;
    decltype(&::PythonIterator) PythonIterator;
    uint32_t *tick;
    uint64_t *ticktime;

    bool load(const ModuleLoader &m) {
        startPLC = m.get<decltype(startPLC)>("startPLC");
        stopPLC = m.get<decltype(stopPLC)>("stopPLC");
        suspendDebug = m.get<decltype(suspendDebug)>("suspendDebug");
        resumeDebug = m.get<decltype(resumeDebug)>("resumeDebug");
        RegisterDebugVariable = m.get<decltype(RegisterDebugVariable)>("RegisterDebugVariable");
        ResetDebugVariables = m.get<decltype(ResetDebugVariables)>("ResetDebugVariables");
        GetDebugData = m.get<decltype(GetDebugData)>("GetDebugData");
        FreeDebugData = m.get<decltype(FreeDebugData)>("FreeDebugData");
        LogMessage = m.get<decltype(LogMessage)>("LogMessage");
        GetLogCount = m.get<decltype(GetLogCount)>("GetLogCount");
        GetLogMessage = m.get<decltype(GetLogMessage)>("GetLogMessage");
        PythonIterator = m.get<decltype(PythonIterator)>("PythonIterator");
        tick = m.get<uint32_t *>("__tick");
        ticktime = m.get<uint64_t *>("common_ticktime__");
        return startPLC && stopPLC && suspendDebug && resumeDebug && RegisterDebugVariable && ResetDebugVariables &&
               GetDebugData && FreeDebugData && LogMessage && GetLogCount && GetLogMessage && PythonIterator && tick &&
               ticktime;
    }
    // The scan thread writes __tick; the host reads it as the aligned 32-bit
    // value it is.
    uint32_t scans() const { return std::atomic_ref<uint32_t>(*tick).load(std::memory_order_relaxed); }
};

// ---- Messages --------------------------------------------------------------------

// A message: writer, level, length (16 bits), sequence number (32 bits) of
// this writer at this level, then bytes derived from all of them.
uint8_t message_byte(int writer, uint32_t seq, uint32_t j) {
    return static_cast<uint8_t>(writer * 97 + seq * 31 + j * 7 + (j >> 5));
}
std::vector<char> make_message(int writer, int level, uint32_t seq, uint32_t length) {
    std::vector<char> m(length);
    m[0] = static_cast<char>(writer);
    m[1] = static_cast<char>(level);
    m[2] = static_cast<char>(length & 0xFF);
    m[3] = static_cast<char>(length >> 8);
    std::memcpy(&m[4], &seq, 4);
    for (uint32_t j = 8; j < length; ++j) m[j] = static_cast<char>(message_byte(writer, seq, j));
    return m;
}
struct Decoded {
    bool ok = false;
    int writer = 0;
    uint32_t seq = 0;
};
Decoded decode(const char *m, uint32_t length, int level) {
    Decoded d;
    if (length < 8 || length > kMaxLength) return d;
    const auto *u = reinterpret_cast<const uint8_t *>(m);
    if (u[0] >= kWriters || u[1] != level || static_cast<uint32_t>(u[2] | u[3] << 8) != length) return d;
    std::memcpy(&d.seq, m + 4, 4);
    d.writer = u[0];
    for (uint32_t j = 8; j < length; ++j)
        if (u[j] != message_byte(d.writer, d.seq, j)) return d;
    d.ok = true;
    return d;
}

// ---- The run -------------------------------------------------------------------------

double run_seconds() {
    const char *s = std::getenv("PLC_STRESS_SECONDS");
    const double v = s ? std::atof(s) : 0;
#if defined(_WIN32)
    return v > 0 ? v : 6;
#else
    return v > 0 ? v : 15;
#endif
}

struct Shared {
    Api api;
    std::atomic<bool> stop_load{false};  // forcers, writers, reader, monitor
    std::atomic<bool> stopping{false};   // set just before stopPLC
    std::atomic<bool> failed{false};
    std::mutex failure_mu;
    std::string failure;
    void fail(const std::string &what) {
        std::lock_guard<std::mutex> lock(failure_mu);
        if (failure.empty()) failure = what;
        failed = true;
    }

    // Figures.
    std::atomic<uint64_t> snapshots{0}, registrations{0}, reads_found{0}, reads_checked{0};
    std::atomic<uint32_t> max_stall_ms{0};
    std::atomic<uint64_t> python_requests{0};
    uint32_t logged[kWriters][kLevels] = {};  // each writer's own row

    // Per level: the records a writer held up between reservation and copy
    // may have landed on, which are not required to be intact.
    HeldUpWriters held_up[kLevels] = {
        {kWriters, kMaxLength + kHeader, kRing},
        {kWriters, kMaxLength + kHeader, kRing},
        {kWriters, kMaxLength + kHeader, kRing},
        {kWriters, kMaxLength + kHeader, kRing},
    };
};

void tracer(Shared &s) {
    uint32_t last_tick = 0;
    bool first = true;
    for (;;) {
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        if (s.api.GetDebugData(&tick, &size, &buffer) != 0) break;
        if (s.stopping) break;
        if (size > table_bytes()) s.fail("a snapshot is larger than the whole table: " + std::to_string(size));
        if (!first && tick <= last_tick) s.fail("a snapshot is not newer than the one before");
        // The host reads the snapshot between the hand-over and the release.
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) sum = sum + static_cast<const uint8_t *>(buffer)[i];
        first = false;
        last_tick = tick;
        ++s.snapshots;
        if (s.api.FreeDebugData() != 1) s.fail("FreeDebugData did not free the snapshot it was handed");
    }
}

void forcer(Shared &s, unsigned seed, bool switches_tracing_off) {
    std::mt19937 rng(seed);
    while (!s.stop_load) {
        s.api.suspendDebug(0);
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) {
            const uint32_t idx = rng() % 40 == 0 ? PLC_DEBUG_VARIABLE_COUNT + rng() % 100 : rng() % PLC_DEBUG_VARIABLE_COUNT;
            uint8_t value[8];
            for (auto &b : value) b = static_cast<uint8_t>(rng());
            s.api.RegisterDebugVariable(idx, rng() % 3 == 0 ? value : nullptr);
            ++s.registrations;
        }
        if (rng() % 50 == 0) s.api.ResetDebugVariables();
        s.api.resumeDebug();
        if (switches_tracing_off && rng() % 20 == 0) {
            s.api.suspendDebug(1);
            std::this_thread::sleep_for(milliseconds(3));
            s.api.resumeDebug();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 1500));
    }
}

void writer(Shared &s, int w) {
    std::mt19937 rng(1000u + static_cast<unsigned>(w));
    while (!s.stop_load) {
        for (int burst = 0; burst < 20; ++burst) {
            const int level = static_cast<int>(rng() % kLevels);
            const uint32_t length = 8 + rng() % (kMaxLength - 7);
            const uint32_t seq = s.logged[w][level];
            const std::vector<char> m = make_message(w, level, seq, length);
            const auto lv = static_cast<uint8_t>(level);
            s.held_up[level].before_call(w, s.api.GetLogCount(lv));
            if (s.api.LogMessage(lv, m.data(), length) != 1) s.fail("LogMessage refused a message");
            s.held_up[level].after_call(w, s.api.GetLogCount(lv));
            s.logged[w][level] = seq + 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void reader(Shared &s) {
    std::mt19937 rng(77);
    char buf[kMaxLength + 64];
    uint32_t last_count[kLevels] = {};
    while (!s.stop_load) {
        const int level = static_cast<int>(rng() % kLevels);
        const uint32_t before = s.api.GetLogCount(static_cast<uint8_t>(level));
        if (before < last_count[level]) s.fail("a level's count went back");
        last_count[level] = before;
        for (uint32_t k = 0; k < 10 && k < before; ++k) {
            uint32_t tick, sec, nsec;
            const uint32_t index = before - 1 - k;
            const uint32_t oldest = s.held_up[level].oldest_in_flight(index);
            const uint32_t got =
                s.api.GetLogMessage(static_cast<uint8_t>(level), index, buf, sizeof buf, &tick, &sec, &nsec);
            const uint32_t after = s.api.GetLogCount(static_cast<uint8_t>(level));
            if (got == 0) continue;  // e.g. the newest record is still being copied
            ++s.reads_found;
            if (got > 16363) s.fail("a message longer than the largest one");
            if (s.held_up[level].must_be_intact(index, oldest, after)) {
                ++s.reads_checked;
                if (!decode(buf, got, level).ok) s.fail("a message read back differs from what was written");
            }
        }
        std::this_thread::yield();
    }
}

void python(Shared &s) {
    for (;;) {
        void *id = nullptr;
        char *text = s.api.PythonIterator(nullptr, &id);
        if (!text) break;
        ++s.python_requests;
    }
}

void monitor(Shared &s) {
    uint32_t last = s.api.scans();
    auto last_change = Clock::now();
    while (!s.stop_load) {
        std::this_thread::sleep_for(milliseconds(5));
        const uint32_t now = s.api.scans();
        const auto t = Clock::now();
        if (now != last) {
            last = now;
            last_change = t;
        }
        const auto stall = static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(t - last_change).count());
        if (stall > s.max_stall_ms) s.max_stall_ms = stall;
    }
}

// Ends the process with a message when the run does not finish in time: a
// deadlock must not wait for the test runner's time-out.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mu_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "stress run did not finish within %lld s: deadlock\n",
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST(Stress, EightHostThreadsAgainstOneMillisecondScans) {
#if defined(_WIN32)
    ModuleLoader module(PLC_MODULE_NAME);
#else
    ModuleLoader module(PLC_MODULE_PATH);
#endif
    ASSERT_TRUE(module.loaded());
    Shared s;
    ASSERT_TRUE(s.api.load(module));
    const double seconds = run_seconds();
    Watchdog watchdog(std::chrono::seconds(static_cast<long long>(seconds) + 120));

    *s.api.ticktime = 1000000;  // 1 ms
    ASSERT_EQ(s.api.startPLC(0, nullptr), 0);
    const uint32_t first_tick = s.api.scans();
    const auto started = Clock::now();

    std::vector<std::thread> load;
    load.emplace_back(forcer, std::ref(s), 11u, false);
    load.emplace_back(forcer, std::ref(s), 12u, true);
    load.emplace_back(writer, std::ref(s), 0);
    load.emplace_back(writer, std::ref(s), 1);
    load.emplace_back(reader, std::ref(s));
    load.emplace_back(monitor, std::ref(s));
    std::thread trace_thread(tracer, std::ref(s));
    std::thread python_thread(python, std::ref(s));

    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    s.stop_load = true;
    for (auto &t : load) t.join();
    const double ran = std::chrono::duration<double>(Clock::now() - started).count();
    const uint32_t scans = s.api.scans() - first_tick;

    s.stopping = true;
    const auto stop_begin = Clock::now();
    s.api.stopPLC();
    const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_begin).count();
    trace_thread.join();
    python_thread.join();

    std::printf(
        "stress: %.1f s, %u scans (%.0f/s), %llu snapshots, %llu registrations, longest stall %u ms, "
        "stopPLC %.1f ms\n",
        ran, scans, scans / ran, static_cast<unsigned long long>(s.snapshots.load()),
        static_cast<unsigned long long>(s.registrations.load()), s.max_stall_ms.load(), stop_ms);
    ASSERT_FALSE(s.failed) << s.failure;
    EXPECT_EQ(s.python_requests, 0u) << "this application posts no Python request";
    // Tolerant bounds: machines are shared and sanitizers slow everything.
    EXPECT_GE(scans, static_cast<uint32_t>(ran * 1000 * 0.25)) << "the scans did not keep their rate";
    EXPECT_LT(s.max_stall_ms, 1000u) << "the scans stalled";
    EXPECT_LT(stop_ms, 1000.0) << "stopPLC took too long";
    EXPECT_GT(s.snapshots, 0u);

    // No lost message: every index whose record must still be in the ring
    // reads back as written, and each writer's newest messages at each level
    // are all there, in order.
    uint64_t total = 0, verified = 0;
    char buf[kMaxLength + 64];
    for (int level = 0; level < kLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const uint32_t count = s.api.GetLogCount(static_cast<uint8_t>(level));
        uint32_t logged = 0;
        for (int w = 0; w < kWriters; ++w) logged += s.logged[w][level];
        ASSERT_EQ(count, logged) << "the count differs from the messages logged";
        total += count;
        uint64_t newer = 0;
        uint32_t next_seq[kWriters];
        bool seen[kWriters] = {};
        // Down to the newest record that a held-up writer may have landed on.
        for (uint32_t i = count; i-- > s.held_up[level].overrun_below();) {
            // Once the records after this one fill the ring up to its header,
            // the header is gone, and so is everything older.
            if (newer > kRing - kHeader) break;
            uint32_t tick, sec, nsec;
            const uint32_t got = s.api.GetLogMessage(static_cast<uint8_t>(level), i, buf, sizeof buf, &tick, &sec, &nsec);
            ASSERT_GT(got, 0u) << "message " << i << " is lost";
            const Decoded d = decode(buf, got, level);
            if (newer + got + kHeader <= kRing) {
                ASSERT_TRUE(d.ok) << "message " << i << " differs from what was written";
                // Going back from the newest, each writer's sequence numbers
                // count down by one: none is missing or repeated.
                if (!seen[d.writer]) {
                    ASSERT_EQ(d.seq, s.logged[d.writer][level] - 1) << "a writer's newest message is missing";
                } else {
                    ASSERT_EQ(d.seq, next_seq[d.writer]) << "a message between two others is missing";
                }
                seen[d.writer] = true;
                next_seq[d.writer] = d.seq - 1;
                ++verified;
            }
            newer += got + kHeader;
        }
    }
    std::printf(
        "stress: %llu messages logged, %llu read back whole at the end, %llu found by the reader during "
        "the run (%llu of them checked byte for byte); a held-up writer may have overrun the newer "
        "records below index %u/%u/%u/%u of levels 0-3\n",
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(verified),
        static_cast<unsigned long long>(s.reads_found.load()),
        static_cast<unsigned long long>(s.reads_checked.load()), s.held_up[0].overrun_below(),
        s.held_up[1].overrun_below(), s.held_up[2].overrun_below(), s.held_up[3].overrun_below());
    EXPECT_GT(verified, 0u);
}

}  // namespace
