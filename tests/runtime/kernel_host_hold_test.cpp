// The scan never waits for a host thread. A host thread can be preempted at
// any instruction of a call it makes into the module; wherever that happens,
// the scans must go on at their period. The platform layer's seam holds a host
// thread for a while at points inside its semaphore waits and releases and
// inside the arming and closing of the scan timer (as a preemption there
// would), and the scan starts are timed meanwhile. Had any of those calls held
// something the scan thread polls, releases or waits on, the scans would stop
// for the whole hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_seam.h"
#include "runtime/scan_probe.h"
#include "velmora_plc.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kPeriodNs = 10000000;  // 10 ms scans
constexpr int64_t kHoldNs = 300000000;   // each hold lasts 300 ms
constexpr size_t kMaxScans = 4096;

int64_t scan_begins[kMaxScans];
std::atomic<size_t> scan_count{0};

void record_scan(plc::probe::ScanEvent event) {
    if (event != plc::probe::ScanEvent::kScanBegin) return;
    const size_t i = scan_count.load(std::memory_order_relaxed);
    if (i < kMaxScans) {
        scan_begins[i] = plat::monotonic_ns();
        scan_count.store(i + 1, std::memory_order_release);
    }
}

// Only the thread that asks to be held is held, and only once per arming.
thread_local plat::seam::Point hold_at;
thread_local bool hold_armed = false;
std::atomic<int64_t> hold_began{0};
std::atomic<int64_t> hold_ended{0};

void hold(plat::seam::Point p) {
    if (!hold_armed || p != hold_at) return;
    hold_armed = false;
    hold_began.store(plat::monotonic_ns());
    std::this_thread::sleep_for(std::chrono::nanoseconds(kHoldNs));
    hold_ended.store(plat::monotonic_ns());
}

// The longest time between two scan starts around the hold: from the last
// scan before it began to the first one after it ended.
int64_t longest_gap_around_hold() {
    const size_t n = scan_count.load(std::memory_order_acquire);
    const int64_t from = hold_began.load(), to = hold_ended.load();
    int64_t gap = 0;
    for (size_t i = 1; i < n; ++i) {
        if (scan_begins[i] < from) continue;
        gap = std::max(gap, scan_begins[i] - scan_begins[i - 1]);
        if (scan_begins[i] > to) break;
    }
    return gap;
}

bool scans_after(int64_t t, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const size_t n = scan_count.load(std::memory_order_acquire);
        if (n > 0 && scan_begins[n - 1] > t) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class HostHold : public ::testing::Test {
protected:
    void SetUp() override {
        saved_period_ = common_ticktime__;
        common_ticktime__ = kPeriodNs;
        scan_count.store(0);
        plc::probe::scan_observer.store(record_scan);
        plat::seam::hook.store(hold);
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(scans_after(0, 5000ms));
    }
    void TearDown() override {
        stopPLC();
        plat::seam::hook.store(nullptr);
        plc::probe::scan_observer.store(nullptr);
        ResetDebugVariables();
        suspendDebug(1);
        common_ticktime__ = saved_period_;
    }

    // Runs call on a host thread that is held at the given point, and checks
    // that the scans went on meanwhile; what names the case in the messages.
    void held_call(const char *what, plat::seam::Point at, const std::function<void()> &call,
                   bool returns = true) {
        SCOPED_TRACE(what);
        hold_began.store(0);
        hold_ended.store(0);
        // A call that blocks until the stop outlives this function: its thread
        // owns a copy of the call and shares the flag.
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread host([at, call, returned] {
            hold_at = at;
            hold_armed = true;
            call();
            returned->store(true);
        });
        if (!returns) {
            // The call blocks until the stop wakes it; the hold comes first.
            while (hold_ended.load() == 0) std::this_thread::sleep_for(1ms);
            pending_.push_back(std::move(host));
        } else {
            host.join();
            EXPECT_TRUE(returned->load());
        }
        ASSERT_NE(hold_ended.load(), 0) << "the host thread was never held";
        ASSERT_TRUE(scans_after(hold_ended.load(), 5000ms));
        // The scans kept their period while the host thread was held: the
        // bound is generous for a busy machine, and far below the hold.
        const int64_t gap = longest_gap_around_hold();
        std::printf("%s: longest time between scan starts %.1f ms (period %.0f ms, hold %.0f ms)\n", what,
                    static_cast<double>(gap) / 1e6, static_cast<double>(kPeriodNs) / 1e6,
                    static_cast<double>(kHoldNs) / 1e6);
        EXPECT_LT(gap, kHoldNs / 2);
    }

    void join_pending() {
        stopPLC();
        for (auto &t : pending_) t.join();
        pending_.clear();
        ASSERT_EQ(startPLC(0, nullptr), 0);
    }

    std::vector<std::thread> pending_;
    uint64_t saved_period_ = 0;
};

using plat::seam::Point;

TEST_F(HostHold, DebugSwitchCalls) {
    held_call("suspendDebug(0) held in its wait", Point::kWaitEntered, [] { suspendDebug(0); });
    held_call("resumeDebug held in its release", Point::kReleased, [] { resumeDebug(); });
    held_call("suspendDebug(1) held in its release", Point::kReleased, [] { suspendDebug(1); });
}

TEST_F(HostHold, SnapshotCollection) {
    suspendDebug(0);
    RegisterDebugVariable(0, nullptr);
    resumeDebug();
    uint32_t tick = 0, size = 0;
    void *buffer = nullptr;
    held_call("GetDebugData held in its wait", Point::kWaitEntered, [&] {
        EXPECT_EQ(GetDebugData(&tick, &size, &buffer), 0);
        FreeDebugData();
    });
}

TEST_F(HostHold, PythonLockCalls) {
    held_call("LockPython held in its wait", Point::kWaitEntered, [] { LockPython(); });
    held_call("UnLockPython held in its release", Point::kReleased, [] { UnLockPython(); });
    held_call(
        "WaitPythonCommands held in its wait", Point::kWaitEntered, [] { WaitPythonCommands(); }, false);
    join_pending();
}

TEST_F(HostHold, TickAlignmentArmingTheTimer) {
    // A calibration over three base periods, which the held call ends: it
    // re-arms the scan timer, and is held inside that arming. Until the new
    // arming takes effect the previous one goes on.
    align_tick(-1);
    std::this_thread::sleep_for(std::chrono::nanoseconds(3 * kPeriodNs));
    held_call("align_tick held in its arming of the scan timer", Point::kTimerArming, [] { align_tick(0); });
    held_call("a later alignment held in its arming", Point::kTimerArming, [] { align_tick(50); });
}

TEST_F(HostHold, StopHeldInItsCloseOfTheTimer) {
    // Until the stop's close of the timer takes effect the timer is armed and
    // the scans go on; the last scan follows the close.
    held_call("stopPLC held in its close of the scan timer", Point::kTimerClosing, [] { stopPLC(); });
    EXPECT_EQ(ForceSaveRetainReq(), 1) << "the stop did not end the scans";
    ASSERT_EQ(startPLC(0, nullptr), 0);
}

}  // namespace
