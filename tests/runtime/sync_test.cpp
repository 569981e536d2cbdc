// The debug section, the snapshot hand-over, the Python lock and the two
// compare-and-exchange calls, on freshly created semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "velmora_plc.h"

namespace {

// Exercises the module's synchronisation calls without starting the kernel, so the test thread
// plays both the scan and the host. SetUp puts four semaphores into the module's globals, which
// the calls under test then use, and TearDown closes them. Tests of calls that must block run them
// on a second thread and release them from the first. The compare-and-exchange tests work on local
// variables only and need no fixture.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        debug_sem = plat::semaphore_create(1, 1);
        // Starts at zero, so a wait blocks until a transfer. The maximum of one is what merges
        // repeated transfers into a single wake-up.
        debug_wait_sem = plat::semaphore_create(0, 1);
        python_sem = plat::semaphore_create(1, 1);
        python_wait_sem = plat::semaphore_create(0, 1);
        ASSERT_TRUE(debug_sem && debug_wait_sem && python_sem && python_wait_sem);
        // Must follow the creation of debug_sem, which this call waits on and then releases. It
        // also clears the __DEBUG that an earlier test left on.
        suspendDebug(1);  // debugging off, section free: the state at load
    }
    void TearDown() override {
        // Works through pointers so that the globals themselves are cleared. A test that closes a
        // semaphore early sets its global to null, which keeps this loop from closing the same
        // handle twice.
        for (plc_handle_t *h : {&debug_sem, &debug_wait_sem, &python_sem, &python_wait_sem}) {
            plat::close(*h);
            *h = nullptr;
        }
    }
    // Probes with a zero timeout and puts the count straight back, so a check never blocks and
    // leaves the section as it found it.
    static bool section_free() {
        if (plat::wait(debug_sem, 0) != plat::kWaitOk) return false;
        plat::semaphore_release(debug_sem);
        return true;
    }
};

TEST_F(SyncTest, DebuggingOffNeverKeepsTheSection) {
    for (int i = 0; i < 3; ++i) {
        // A try that returned 0 but kept the semaphore would show up at once in the check that
        // follows.
        EXPECT_EQ(TryEnterDebugSection(), 0);
        EXPECT_TRUE(section_free());
    }
}

TEST_F(SyncTest, HostHoldingTheSectionMakesEveryTryFail) {
    EXPECT_EQ(suspendDebug(0), 0);
    EXPECT_EQ(__DEBUG, 1);
    // Debugging is already on here, so these tries fail because the semaphore is taken and not
    // because of the switch.
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    resumeDebug();
    EXPECT_EQ(TryEnterDebugSection(), 1);  // on and free: the scan takes it
    EXPECT_FALSE(section_free());
    LeaveDebugSection();
    EXPECT_TRUE(section_free());
}

TEST_F(SyncTest, SuspendWithNonZeroSwitchesOffAndFrees) {
    // The section is already free here; the semaphore's maximum of one keeps this release from
    // letting two holders in.
    resumeDebug();
    EXPECT_EQ(suspendDebug(1), 0);
    EXPECT_EQ(__DEBUG, 0);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_TRUE(section_free());
    resumeDebug();
    EXPECT_EQ(TryEnterDebugSection(), 1);
    LeaveDebugSection();
}

TEST_F(SyncTest, SuspendWaitsForTheScanToLeaveTheSection) {
    resumeDebug();
    ASSERT_EQ(TryEnterDebugSection(), 1);
    std::atomic<bool> suspended{false};
    std::thread host([&] {
        suspendDebug(0);
        suspended = true;
    });
    // Gives the host thread time to reach its wait. If it is slow to start, the check below still
    // passes, so a busy machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(suspended.load());
    LeaveDebugSection();
    host.join();
    EXPECT_TRUE(suspended.load());
    // Frees the section that the host thread took: a semaphore has no owning thread, so another
    // one may release it.
    resumeDebug();
}

TEST_F(SyncTest, TwoTransfersBeforeAWaitAreSeenAsOneWithTheLaterTick) {
    __tick = 41;
    InitiateDebugTransfer();
    __tick = 42;
    InitiateDebugTransfer();
    uint32_t tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 0);
    EXPECT_EQ(tick, 42u);
    // The second wait blocks until a further transfer.
    std::atomic<int> second{-1};
    std::thread host([&] {
        uint32_t t = 0;
        // Keeps the outcomes apart: -1 means still blocked, -2 a failed wait, and anything else
        // the tick.
        second = WaitDebugData(&t) == 0 ? static_cast<int>(t) : -2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.load(), -1);
    __tick = 43;
    InitiateDebugTransfer();
    host.join();
    EXPECT_EQ(second.load(), 43);
}

TEST_F(SyncTest, WaitDebugDataOnAClosedSemaphoreFailsButWritesTheTick) {
    __tick = 7;
    InitiateDebugTransfer();
    uint32_t tick = 0;
    ASSERT_EQ(WaitDebugData(&tick), 0);
    plat::close(debug_wait_sem);
    // Cleared so that the 7 expected below can only have been written by the failing call.
    tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_EQ(tick, 7u);
    debug_wait_sem = nullptr;
}

TEST_F(SyncTest, PythonLockIsOnlyPolledByTheScan) {
    LockPython();
    EXPECT_EQ(TryLockPython(), 0);
    UnLockPython();
    EXPECT_EQ(TryLockPython(), 1);
    // The lock is not recursive: a second try fails even on the thread that holds it.
    EXPECT_EQ(TryLockPython(), 0);
    UnLockPython();
}

TEST_F(SyncTest, PythonWakeUpsBeforeAWaitCountAsOne) {
    UnBlockPythonCommands();
    UnBlockPythonCommands();
    EXPECT_EQ(WaitPythonCommands(), 0);
    // The zero timeout shows that the second wake-up was not stored, without risking a block.
    EXPECT_NE(plat::wait(python_wait_sem, 0), plat::kWaitOk);
    plat::close(python_wait_sem);
    EXPECT_NE(WaitPythonCommands(), 0);
    python_wait_sem = nullptr;
}

TEST(CompareExchange, ThirtyTwoBit) {
    int32_t v = 0;
    EXPECT_EQ(AtomicCompareExchange(&v, 0, 1), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(AtomicCompareExchange(&v, 0, 1), 1);
    EXPECT_EQ(v, 1);
}

TEST(CompareExchange, SixtyFourBitComparesAllBits) {
    // A comparison of the low 32 bits alone would see 9 on both sides and wrongly store 1.
    int64_t v = (int64_t{5} << 32) | 9;
    // Differs from the expected value only in the upper half: unchanged.
    EXPECT_EQ(AtomicCompareExchange64(&v, 9, 1), v);
    EXPECT_EQ(v, (int64_t{5} << 32) | 9);
    EXPECT_EQ(AtomicCompareExchange64(&v, (int64_t{5} << 32) | 9, int64_t{-1}), (int64_t{5} << 32) | 9);
    EXPECT_EQ(v, -1);
}

TEST(CompareExchange, SixtyFourBitOnAVariableOffItsAlignment) {
    // A host may pass a variable that is only 4-byte aligned (the natural
    // placement of a 64-bit member on 32-bit x86); the call must still work.
    alignas(8) unsigned char storage[16] = {};
    // The array is aligned to 8, so offset 4 is certain to be off the 8-byte boundary while still
    // 4-byte aligned.
    auto *var = reinterpret_cast<int64_t *>(storage + 4);
    const int64_t start = (int64_t{3} << 32) | 1;
    std::memcpy(storage + 4, &start, sizeof start);
    EXPECT_EQ(AtomicCompareExchange64(var, 1, 2), start);  // upper half differs
    EXPECT_EQ(AtomicCompareExchange64(var, start, -7), start);
    int64_t now;
    std::memcpy(&now, storage + 4, sizeof now);
    EXPECT_EQ(now, -7);
}

TEST(CompareExchange, SixtyFourBitIsIndivisibleAmongCallers) {
    int64_t counter = 0;
    constexpr int kThreads = 4, kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                for (;;) {
                    // The exchange took place only if it returns the value seen; otherwise another
                    // thread got in between and the loop reads again. The step is 2^32 + 1, which
                    // adds one to each half, so 4 * 20000 steps must leave 80000 in both. A lost
                    // update would leave the total short.
                    const int64_t seen = std::atomic_ref<int64_t>(counter).load();
                    // Carry into the upper half to catch a torn 64-bit update.
                    if (AtomicCompareExchange64(&counter, seen, seen + 0xFFFFFFFFLL + 2) == seen) break;
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kIncrements * (0xFFFFFFFFLL + 2));
}

}  // namespace
