// The platform layer's waits at the exact moments that matter, reached
// through the layer's test seam: a close, a reuse of the slot or a re-arming
// made between two of a wait's looks at its timer, wake-ups a semaphore's
// slot keeps across semaphores, and a wait that must sleep rather than spin.
// The seam's hook runs an action on the thread that reaches the point, so
// each case happens at the same place on every run and on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/semaphore_slots.h"
#include "platform/test_seam.h"
#include "platform/timer_handles.h"

namespace {

using plat::seam::Point;

// What the hook does: count every time a thread reaches the point, and run
// the action once, on the thread that reaches it the nth time.
struct AtPoint {
    static inline std::atomic<Point> point{Point::kWaitEntered};
    static inline std::function<void()> action;
    static inline int nth = 1;
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<int> reached{0};

    static void hook(Point p) {
        if (p != point.load()) return;
        if (reached.fetch_add(1) + 1 == nth && armed.exchange(false) && action) action();
    }
};

class PlatformSeam : public ::testing::Test {
protected:
    // Installs the hook: count the arrivals at p, and at the nth run action
    // (if given).
    static void at(Point p, std::function<void()> action = nullptr, int nth = 1) {
        plat::seam::hook.store(nullptr);
        AtPoint::point.store(p);
        AtPoint::action = std::move(action);
        AtPoint::nth = nth;
        AtPoint::reached.store(0);
        AtPoint::armed.store(true);
        plat::seam::hook.store(&AtPoint::hook);
    }
    static int reached() { return AtPoint::reached.load(); }
    void TearDown() override {
        plat::seam::hook.store(nullptr);
        AtPoint::action = nullptr;
    }
};

#ifdef _WIN32
constexpr bool kWin32 = true;
#else
constexpr bool kWin32 = false;
#endif

uint32_t timer_slot(plat::handle h) {
    uint32_t slot = 0, generation = 0;
    EXPECT_TRUE(plat::timers::decode(h, slot, generation));
    return slot;
}

uint32_t semaphore_slot(plat::handle h) {
    uint32_t slot = 0, generation = 0;
    EXPECT_TRUE(plat::semaphores::decode(h, slot, generation));
    return slot;
}

// Opens timers until one takes the given slot, closing the others; null when
// none did.
plat::handle timer_in_slot(uint32_t slot) {
    for (uint32_t i = 0; i < plat::timers::kSlots; ++i) {
        const plat::handle h = plat::timer_create();
        if (!h) return nullptr;
        if (timer_slot(h) == slot) return h;
        plat::close(h);
    }
    return nullptr;
}

void sleep_until_ns(int64_t t) {
    while (plat::monotonic_ns() < t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PlatformSeam, AWaitOnAClosedTimerTakesNoExpiryOfItsOwnNorOfTheSlotsNextTimer) {
    // The stop closes the scan timer while the scan thread waits on it; a
    // start right after opens a new one, perhaps in the same slot. The wait
    // holding the closed handle must fail: it may neither take an expiry of
    // the closed timer that falls due after the close, nor one of the next
    // timer, which would then lose it.
    struct Case {
        const char *what;
        Point at;
        bool reuse;  // the slot is opened again and armed to expire at once
    };
    const Case cases[] = {
        {"closed before the wait reads the arming, slot reused", Point::kTimerReading, true},
        {"closed before the wait reads the arming, expiry due after", Point::kTimerReading, false},
        {"closed after the wait read the arming, expiry due after", Point::kTimerTaking, false},
        {"closed after the wait read the arming, slot reused", Point::kTimerTaking, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const plat::handle t = plat::timer_create();
        ASSERT_NE(t, nullptr);
        const int64_t due = plat::monotonic_ns() + 30000000;
        ASSERT_TRUE(plat::timer_set(t, -300000, 0));  // 30 ms from now
        plat::handle next = nullptr;
        at(c.at, [&] {
            EXPECT_TRUE(plat::close(t));
            if (c.reuse) {
                next = timer_in_slot(timer_slot(t));
                // Win32 keeps a slot closed while a wait is registered in it,
                // and its wait registers before it first looks at the timer.
                const bool reusable = !kWin32 || c.at == Point::kTimerReading;
                ASSERT_EQ(next != nullptr, reusable) << "a later timer took the closed one's slot, or none could";
                if (next) {
                    ASSERT_TRUE(plat::timer_set(next, 0, 0));
                }
            }
            // The closed timer's expiry falls due before the wait goes on.
            sleep_until_ns(due + 20000000);
        });
        EXPECT_EQ(plat::wait(t, 2000), plat::kWaitFailed);
        plat::seam::hook.store(nullptr);
        if (next) {
            EXPECT_EQ(plat::wait(next, 2000), plat::kWaitOk) << "the later timer lost its expiry";
            plat::close(next);
        }
    }
}

TEST_F(PlatformSeam, AnExpiryFarBeyondTheClocksRangeIsSleptFor) {
    // An arming a century away (tick alignment's delay is any 64-bit count)
    // is a deadline that a 32-bit time_t cannot hold. The scan thread's wait
    // must sleep until the close, not go round its loop without sleeping.
    // Should it spin, the waiting thread itself closes the timer after many
    // rounds, so the test ends either way.
    const plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    constexpr int64_t kCentury = int64_t{100} * 365 * 86400 * 10000000;  // in 100 ns units
    ASSERT_TRUE(plat::timer_set(t, -kCentury, 0));
    std::atomic<bool> closed{false};
    const auto close_once = [&] {
        if (!closed.exchange(true)) plat::close(t);
    };
    at(Point::kTimerTaking, close_once, 10000);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close_once();
    });
    EXPECT_EQ(plat::wait(t, plat::kInfinite), plat::kWaitFailed);
    closer.join();
    // One look before the sleep and one after the close's wake-up, give or
    // take a spurious wake-up.
    EXPECT_LE(reached(), 5) << "the wait went round without sleeping";
}

TEST_F(PlatformSeam, ArmingATimerDropsAnExpiryThatNoWaitHasTaken) {
    // Tick alignment re-arms the scan timer, sometimes while a scan overruns
    // and an expiry is pending. Windows documents that setting a waitable
    // timer makes it non-signalled, so the pending expiry is dropped and the
    // next scan comes at the new arming's time, not at once. A twin timer
    // armed just after the one under test shows when that one's expiry has
    // fallen due: the twin's comes no earlier.
    struct Case {
        const char *what;
        bool inside_the_arming;  // the expiry falls due while the arming is under way
    };
    const Case cases[] = {
        {"pending before the arming", false},
        {"falling due during the arming", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const plat::handle t = plat::timer_create();
        const plat::handle twin = plat::timer_create();
        ASSERT_NE(t, nullptr);
        ASSERT_NE(twin, nullptr);
        ASSERT_TRUE(plat::timer_set(t, -50000, 0));  // 5 ms from now
        ASSERT_TRUE(plat::timer_set(twin, -50000, 0));
        if (c.inside_the_arming) {
            at(Point::kTimerArming, [&] { EXPECT_EQ(plat::wait(twin, 5000), plat::kWaitOk); });
        } else {
            ASSERT_EQ(plat::wait(twin, 5000), plat::kWaitOk);
        }
        ASSERT_TRUE(plat::timer_set(t, -600000000, 0));  // a minute from now
        plat::seam::hook.store(nullptr);
        EXPECT_EQ(plat::wait(t, 0), plat::kWaitTimeout) << "the expiry of the earlier arming was kept";
        // The new arming is the one in force.
        ASSERT_TRUE(plat::timer_set(t, 0, 0));
        EXPECT_EQ(plat::wait(t, 5000), plat::kWaitOk);
        plat::close(t);
        plat::close(twin);
    }
}

TEST_F(PlatformSeam, ANewSemaphoreInheritsNoWakeUpsFromItsSlot) {
    // A release that hands its unit to a waiter which takes it before it
    // sleeps leaves a wake-up that nobody takes, where the parking counts
    // them (Win32's kernel semaphore per slot). Many of them, then a close, a
    // new semaphore in the same slot and a timed wait on it: that wait must
    // sleep until its time-out, not return from one stale wake-up after
    // another.
    const plat::handle s = plat::semaphore_create(0, 1);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 50; ++i) {
        // The waiter is registered and has not looked yet: the release
        // hands it the unit, and it takes the unit without sleeping.
        at(Point::kWaitLooking, [&] { EXPECT_TRUE(plat::semaphore_release(s)); });
        ASSERT_EQ(plat::wait(s, 1000), plat::kWaitOk);
    }
    plat::seam::hook.store(nullptr);
    ASSERT_TRUE(plat::close(s));
    plat::handle next = nullptr;
    std::vector<plat::handle> others;
    for (uint32_t i = 0; i < plat::semaphores::kSlots && !next; ++i) {
        const plat::handle h = plat::semaphore_create(0, 1);
        ASSERT_NE(h, nullptr);
        if (semaphore_slot(h) == semaphore_slot(s)) {
            next = h;
        } else {
            others.push_back(h);
        }
    }
    for (plat::handle h : others) plat::close(h);
    ASSERT_NE(next, nullptr) << "no later semaphore took the closed one's slot";
    at(Point::kWaitLooking);
    EXPECT_EQ(plat::wait(next, 50), plat::kWaitTimeout);
    plat::seam::hook.store(nullptr);
    // One look before the sleep and one at its time-out, give or take a
    // spurious wake-up.
    EXPECT_LE(reached(), 5) << "the wait returned from wake-ups left by the slot's earlier semaphore";
    plat::close(next);
}

}  // namespace
