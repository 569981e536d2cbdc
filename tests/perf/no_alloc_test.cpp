// Once startPLC has returned, the module allocates no heap memory: not on the
// scan thread, and not in the host calls that trace, force, collect snapshots
// and log. A thousand scans run at a 1 ms base period with every entry traced,
// inputs and an output forced, a host thread collecting every snapshot and
// another one logging, while a counting allocator watches the whole process.
//
// The count covers everything from the moment the scan thread runs the
// module's code until stopPLC has returned. The host threads of the test are
// running before the count starts and end only after it has stopped: the
// thread library allocates when a thread starts and when it ends (winpthreads
// initialises a thread's own mutex lazily on its way out), and that is the
// test's doing, not the module's. Inside the measured span they touch nothing
// that allocates, so whatever is counted there comes from the module (or from
// the runtime on its behalf).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "counting_allocator.h"
#include "debugger/descriptor.h"
#include "platform/platform.h"
#include "runtime/cell.h"
#include "runtime/retain.h"
#include "runtime/scan_probe.h"
#include "scoped_temp_dir.h"
#include "velmora_plc.h"

namespace {

constexpr uint32_t kScans = 1000;

std::atomic<uint32_t> scans_begun{0};
std::atomic<uint32_t> scans_ended{0};

void count_scans(plc::probe::ScanEvent event) {
    if (event == plc::probe::ScanEvent::kScanBegin) scans_begun.fetch_add(1, std::memory_order_relaxed);
    if (event == plc::probe::ScanEvent::kScanEnd) scans_ended.fetch_add(1, std::memory_order_relaxed);
}

// Debug variable indexes of this application: BOOL inputs and a BOOL output.
constexpr uint32_t kFirstInput = 14;
constexpr uint32_t kLastInput = 20;
constexpr uint32_t kOutput = 10;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(NoAllocationAfterStart, ThousandScansWithTracingForcingAndLogging) {
    std::atomic<uint32_t> running{0};
    std::atomic<bool> go{false};
    std::atomic<bool> finish{false};
    std::atomic<bool> quit{false};
    const auto linger = [&] {
        while (!quit.load()) sleep_ms(1);
    };
    std::atomic<uint32_t> snapshots{0};
    std::atomic<uint32_t> logged{0};

    std::thread collector([&] {
        running.fetch_add(1);
        while (!go.load()) sleep_ms(1);
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        // The finish flag is set before stopPLC, whose clean-up wakes a
        // waiting GetDebugData once: the collector stops collecting then and
        // does not wait on the module again.
        while (GetDebugData(&tick, &size, &buffer) == 0) {
            if (finish.load()) break;
            snapshots.fetch_add(1, std::memory_order_relaxed);
            FreeDebugData();
        }
        linger();
    });
    std::thread logger([&] {
        running.fetch_add(1);
        while (!go.load()) sleep_ms(1);
        static const char kText[] = "performance check: host message";
        while (!finish.load()) {
            if (LogMessage(2, kText, sizeof kText - 1)) logged.fetch_add(1, std::memory_order_relaxed);
            sleep_ms(1);
        }
        linger();
    });
    while (running.load() < 2) sleep_ms(1);

    common_ticktime__ = 1000000;  // 1 ms: a thousand scans in about a second
    plc::probe::scan_observer.store(count_scans);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    // The count starts once the scan thread runs the module's code. The
    // thread's own start-up belongs to startPLC, which created it, and under
    // the sanitizers it includes the sanitizer runtime's bookkeeping for the
    // new thread, which allocates.
    while (scans_begun.load() == 0) sleep_ms(1);

    counting_allocator::start();
    suspendDebug(0);
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) RegisterDebugVariable(i, nullptr);
    IEC_BOOL on = 1;
    for (uint32_t i = kFirstInput; i <= kLastInput; ++i) RegisterDebugVariable(i, &on);
    RegisterDebugVariable(kOutput, &on);
    resumeDebug();
    go.store(true);
    const uint32_t first = scans_ended.load();
    while (scans_ended.load() - first < kScans) sleep_ms(5);
    finish.store(true);
    stopPLC();
    const uint64_t allocations = counting_allocator::stop();

    quit.store(true);
    collector.join();
    logger.join();
    plc::probe::scan_observer.store(nullptr);
    ResetDebugVariables();

    SCOPED_TRACE(counting_allocator::coverage());
    EXPECT_EQ(allocations, 0u) << "first allocation of " << counting_allocator::recorded_size(0) << " bytes";
    // The load really ran: snapshots were collected and messages logged
    // while the scans went on.
    EXPECT_GT(snapshots.load(), 10u);
    EXPECT_GT(logged.load(), 10u);
    EXPECT_GE(scans_ended.load() - first, kScans);
}

IEC_TIME retain_now{1000, 0};
void retain_clock(IEC_TIME *now) { *now = retain_now; }

TEST(NoAllocationAfterStart, RetainSavesInTheScan) {
    // A save runs inside a scan: moving the last save aside, writing the new
    // file through the store's buffer and bringing it to the disk allocate
    // nothing. Every cell of a small table of the test's own is retained.
    test_support::ScopedTempDir dir("plc-no-alloc");
    ASSERT_TRUE(dir.ok());
    plc::Cell<IEC_DINT> number{};
    plc::Cell<IEC_STRING> text{};
    plc::init(number, IEC_DINT{7}, true);
    plc::init(text, plc::empty_string(), true);
    dbgvardsc_t table[] = {{&number, plc::kDINT}, {&text, plc::kSTRING}};
    const dbgvardsc_t *saved_table = plc::debugger::table;
    const uint32_t saved_size = plc::debugger::table_size;
    plc::debugger::table = table;
    plc::debugger::table_size = 2;
    plc::retain::clock = retain_clock;
    plc::retain::last_save = {0, 0};
    debug_sem = plat::semaphore_create(1, 1);
    debug_wait_sem = plat::semaphore_create(0, 1);
    __init_debug();  // the start allocates the build hash

    counting_allocator::start();
    for (int save = 0; save < 3; ++save) {
        retain_now.tv_sec += 2;
        __publish_debug();
    }
    const uint64_t allocations = counting_allocator::stop();
    const bool saved = plc::retain::main_file_valid;

    CleanupRetain();
    plat::close(debug_sem);
    plat::close(debug_wait_sem);
    debug_sem = debug_wait_sem = nullptr;
    plc::retain::clock = PLC_GetTime;
    plc::debugger::table = saved_table;
    plc::debugger::table_size = saved_size;
    SCOPED_TRACE(counting_allocator::coverage());
    EXPECT_TRUE(saved);
    EXPECT_EQ(allocations, 0u) << "first allocation of " << counting_allocator::recorded_size(0) << " bytes";
}

TEST(NoAllocationAfterStart, TheCounterSeesAnAllocation) {
    // The check above means something only if an allocation would be seen.
    static int *volatile sink = nullptr;
    counting_allocator::start();
    sink = new int(7);
    const uint64_t allocations = counting_allocator::stop();
    delete sink;
    EXPECT_GE(allocations, 1u) << counting_allocator::coverage();
}

}  // namespace
