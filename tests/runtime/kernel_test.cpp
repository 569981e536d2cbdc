// The kernel's lifecycle and one scan: start, the scan thread, the stop with
// its last scan, the scan counter's wrap, and the conversion of timer
// arguments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/cell.h"
#include "runtime/kernel.h"

namespace {

using namespace std::chrono_literals;

uint32_t tick_now() { return plc::relaxed_load(__tick); }

constexpr uint64_t kMs = 1000000;
// Periods in nanoseconds whose whole milliseconds do not fit a positive 32-bit
// value: 2^31 ms, the first of them; the largest 32-bit count; 2^32 ms and
// 2^32 + 20 ms, whose low 32 bits are a single expiry and a 20 ms period; a
// period beyond 2^63 ns whose low 32 bits of milliseconds are 10 minutes; and
// the largest 64-bit value.
constexpr uint64_t kPeriodsBeyondThirtyTwoBits[] = {
    (uint64_t{1} << 31) * kMs,
    ((uint64_t{1} << 32) - 1) * kMs,
    (uint64_t{1} << 32) * kMs,
    ((uint64_t{1} << 32) + 20) * kMs,
    (4294 * (uint64_t{1} << 32) + 600000) * kMs + 999999,
    UINT64_MAX,
};

bool wait_for_ticks(uint32_t from, uint32_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (tick_now() - from >= count) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_period_ = common_ticktime__;
        saved_wrap_ = greatest_tick_count__;
        common_ticktime__ = 2000000;  // 2 ms keeps the tests short
    }
    void TearDown() override {
        common_ticktime__ = saved_period_;
        greatest_tick_count__ = saved_wrap_;
    }
    uint64_t saved_period_ = 0;
    uint32_t saved_wrap_ = 0;
};

TEST_F(KernelTest, StartScansEveryPeriodAndStopRunsOneLastScan) {
    const uint32_t before = tick_now();
    ASSERT_EQ(startPLC(0, nullptr), 0);
    EXPECT_EQ(plc::kernel::init_level, 1);
    ASSERT_TRUE(wait_for_ticks(before, 5, 5000ms)) << "the scan thread did not run";
    EXPECT_EQ(plc::relaxed_load(PLC_shutdown), 0);
    EXPECT_EQ(ForceSaveRetainReq(), 0);
    stopPLC();
    // The last scan ran with the stop flag set, and counts as a scan.
    EXPECT_EQ(PLC_shutdown, 1);
    EXPECT_EQ(ForceSaveRetainReq(), 1);
    const uint32_t after_stop = __tick;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(__tick, after_stop) << "a scan ran after the stop";
    EXPECT_EQ(TASK0, 1);
}

TEST_F(KernelTest, ScanStampsTheWallClock) {
    IEC_TIME before;
    PLC_GetTime(&before);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    ASSERT_TRUE(wait_for_ticks(tick_now(), 2, 5000ms));
    stopPLC();
    const IEC_TIME stamp = __CURRENT_TIME;
    EXPECT_GE(int64_t{stamp.tv_sec} * 1000 + stamp.tv_nsec / 1000000,
              int64_t{before.tv_sec} * 1000 + before.tv_nsec / 1000000);
    EXPECT_EQ(stamp.tv_nsec % 1000000, 0);
}

TEST_F(KernelTest, RestartAfterStopWorksWithNewSemaphores) {
    for (int round = 0; round < 3; ++round) {
        const uint32_t before = tick_now();
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(wait_for_ticks(before, 2, 5000ms)) << "round " << round;
        stopPLC();
    }
    // Waits on the closed semaphores fail instead of blocking.
    uint32_t tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_NE(WaitPythonCommands(), 0);
}

TEST_F(KernelTest, ZeroBasePeriodBecomesOneMillisecond) {
    common_ticktime__ = 0;
    ASSERT_EQ(startPLC(0, nullptr), 0);
    EXPECT_EQ(common_ticktime__, 1000000u);
    EXPECT_TRUE(wait_for_ticks(tick_now(), 3, 5000ms));
    stopPLC();
}

TEST_F(KernelTest, TickWrapsAtTheGreatestTickCount) {
    // One scan at a time on this thread: no scan thread is running.
    __tick = 0;
    greatest_tick_count__ = 0;
    __run();
    EXPECT_EQ(__tick, 1u);
    greatest_tick_count__ = 3;
    __tick = 0;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 6; ++i) {
        __run();
        seen.push_back(__tick);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 0, 1, 2, 0}));
    greatest_tick_count__ = 0;
    __tick = 0xFFFFFFFFu;
    __run();
    EXPECT_EQ(__tick, 0u);
}

TEST(KernelTimerArguments, DueTimeAndPeriodConversion) {
    struct Case {
        int64_t next;
        int64_t due;
    } due_cases[] = {{50000000, -500000}, {199, -1}, {100, -1}, {99, 0}, {0, 0}, {-5000, 50}};
    for (const auto &c : due_cases) EXPECT_EQ(plc::kernel::timer_due_time(c.next), c.due) << c.next;
    struct PCase {
        uint64_t period;
        int32_t ms;
    } period_cases[] = {{50000000, 50}, {1500000, 1}, {1000000, 1}, {999999, 1}, {0, 1}, {2999999999ull, 2999},
                        // The longest period the timer takes: just under 2^31 ms.
                        {2147483647999999ull, INT32_MAX}};
    for (const auto &c : period_cases) EXPECT_EQ(plc::kernel::timer_period_ms(c.period), c.ms) << c.period;
    // Every longer period converts to a negative one, which the timer refuses;
    // a truncation to 32 bits would make some of them short or zero periods.
    for (const uint64_t period : kPeriodsBeyondThirtyTwoBits)
        EXPECT_LT(plc::kernel::timer_period_ms(period), 0) << period;
}

TEST(KernelTimerArguments, ShortDelayExpiresAtOnce) {
    PLC_timer = plat::timer_create();
    ASSERT_NE(PLC_timer, nullptr);
    PLC_SetTimer(99, 60000000000ull);
    EXPECT_EQ(plat::wait(PLC_timer, 5000), plat::kWaitOk);
    PLC_SetTimer(-1000000, 60000000000ull);
    EXPECT_EQ(plat::wait(PLC_timer, 5000), plat::kWaitOk);
    PLC_SetTimer(1000000000, 60000000000ull);  // one second away
    EXPECT_NE(plat::wait(PLC_timer, 0), plat::kWaitOk);
    plat::close(PLC_timer);
    PLC_timer = nullptr;
}

TEST(KernelTimerArguments, ArmingAClosedTimerReportsTheFailure) {
    PLC_timer = plat::timer_create();
    plat::close(PLC_timer);
    testing::internal::CaptureStdout();
    PLC_SetTimer(1000000, 1000000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("SetWaitableTimer failed (", 0), 0u) << out;
    PLC_timer = nullptr;
}

TEST_F(KernelTest, PeriodBeyondThirtyTwoBitsIsRefusedAndTheScansGoOn) {
    // 2^31 ms and more do not fit the timer's signed 32-bit period: the arming
    // is refused, as Win32 refuses it, and the previous one stays in force.
    // Taken as their low 32 bits, some of these periods would arm a single
    // expiry (2^32 ms) or a much shorter or longer period than asked for.
    ASSERT_EQ(startPLC(0, nullptr), 0);
    for (const uint64_t period : kPeriodsBeyondThirtyTwoBits) {
        SCOPED_TRACE(period);
        testing::internal::CaptureStdout();
        PLC_SetTimer(static_cast<int64_t>(common_ticktime__), period);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "SetWaitableTimer failed (87)\n");
        EXPECT_TRUE(wait_for_ticks(tick_now(), 10, 5000ms)) << "the scans stopped";
    }
    // Just under 2^31 ms is still a period the timer takes, without a message;
    // the stop that follows ends the wait for its far expiry.
    testing::internal::CaptureStdout();
    PLC_SetTimer(static_cast<int64_t>(common_ticktime__), 2147483647999999ull);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    stopPLC();
}

#if !defined(_WIN32)
// The POSIX platform has a fixed table of objects, which lets the test make a
// semaphore creation fail at a chosen point.
TEST_F(KernelTest, FailedSemaphoreCreationReportsAndLeavesEarlierOnesOpen) {
    std::vector<plat::handle> hog;
    for (plat::handle h; (h = plat::semaphore_create(0, 1)) != nullptr;) hog.push_back(h);
    ASSERT_GE(hog.size(), 2u);
    plat::close(hog.back());
    hog.pop_back();
    plat::close(hog.back());
    hog.pop_back();
    testing::internal::CaptureStdout();
    const int rc = startPLC(0, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out.rfind("startPLC CreateSemaphore python_sem error: ", 0), 0u) << out;
    // debug_sem and debug_wait_sem were created and stay open.
    EXPECT_EQ(plat::wait(debug_sem, 0), plat::kWaitOk);
    EXPECT_TRUE(plat::semaphore_release(debug_sem));
    plat::close(debug_sem);
    plat::close(debug_wait_sem);
    for (plat::handle h : hog) plat::close(h);
}
#endif

}  // namespace
