// The platform layer's contract, which the kernel relies on identically on
// every platform: bounded counting semaphores, polling and blocking waits, an
// auto-reset periodic timer, and waits that fail on closed handles.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(PlatformSemaphore, ReleaseAboveMaximumFailsAndKeepsTheCount) {
    plat::handle s = plat::semaphore_create(1, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(plat::semaphore_release(s));  // already at its maximum
    EXPECT_EQ(plat::wait(s, 0), plat::kWaitOk);
    EXPECT_NE(plat::wait(s, 0), plat::kWaitOk);  // only one unit was there
    EXPECT_TRUE(plat::semaphore_release(s));
    EXPECT_FALSE(plat::semaphore_release(s));
    EXPECT_EQ(plat::wait(s, 0), plat::kWaitOk);
    EXPECT_TRUE(plat::close(s));
}

TEST(PlatformSemaphore, CountsUpToItsMaximum) {
    plat::handle s = plat::semaphore_create(0, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(plat::wait(s, 0), plat::kWaitOk);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(plat::semaphore_release(s));
    EXPECT_FALSE(plat::semaphore_release(s));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::wait(s, 0), plat::kWaitOk);
    EXPECT_NE(plat::wait(s, 0), plat::kWaitOk);
    plat::close(s);
}

TEST(PlatformSemaphore, BlockingWaitIsReleasedByAnotherThread) {
    plat::handle s = plat::semaphore_create(0, 1);
    ASSERT_NE(s, nullptr);
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = plat::wait(s, plat::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -2);  // still blocked
    EXPECT_TRUE(plat::semaphore_release(s));
    waiter.join();
    EXPECT_EQ(result.load(), plat::kWaitOk);
    plat::close(s);
}

TEST(PlatformSemaphore, WaitOnAClosedHandleFails) {
    plat::handle s = plat::semaphore_create(1, 1);
    ASSERT_NE(s, nullptr);
    plat::close(s);
    EXPECT_NE(plat::wait(s, 0), plat::kWaitOk);
    EXPECT_NE(plat::wait(s, plat::kInfinite), plat::kWaitOk);
    EXPECT_FALSE(plat::semaphore_release(s));
}

TEST(PlatformTimer, ImmediateDueTimeExpiresAtOnce) {
    plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(plat::wait(t, 0), plat::kWaitOk);  // not armed yet
    ASSERT_TRUE(plat::timer_set(t, 0, 0));
    EXPECT_EQ(plat::wait(t, 5000), plat::kWaitOk);
    // A single expiry releases a single wait: the timer is auto-reset.
    EXPECT_NE(plat::wait(t, 0), plat::kWaitOk);
    plat::close(t);
}

TEST(PlatformTimer, ExpiriesWhileSignalledAreNotCounted) {
    // 20 ms period; nobody waits for 150 ms, so several expiries pass
    // unobserved. Had they been queued, a poll right after the first one
    // would succeed again. The second poll is judged only when it came
    // within a period of the first: a test thread held up longer (on a busy
    // machine) may rightly find the next expiry, and the round is run again.
    constexpr int64_t kPeriodMs = 20;
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        plat::handle t = plat::timer_create();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(plat::timer_set(t, -kPeriodMs * 10000, kPeriodMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const int64_t before = plat::monotonic_ns();
        EXPECT_EQ(plat::wait(t, 0), plat::kWaitOk);
        const int second = plat::wait(t, 0);
        const int64_t elapsed_ms = (plat::monotonic_ns() - before) / 1000000;
        if (elapsed_ms < kPeriodMs / 2) {
            judged = true;
            // The next expiry lies in the future: the missed ones were not
            // queued.
            EXPECT_NE(second, plat::kWaitOk);
        }
        // And the timer goes on expiring at its period.
        EXPECT_EQ(plat::wait(t, 5000), plat::kWaitOk);
        plat::close(t);
    }
    EXPECT_TRUE(judged) << "the test thread never polled twice within half a period";
}

TEST(PlatformTimer, WaitOnAClosedTimerFails) {
    plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::timer_set(t, -10000000, 1000));
    plat::close(t);
    EXPECT_NE(plat::wait(t, plat::kInfinite), plat::kWaitOk);
}

TEST(PlatformTimer, ClosingTheTimerEndsAPendingWait) {
    // The scan thread waits on its timer when the stop closes it; that wait
    // must end (with the expiry the close forces, or with a failure) and every
    // later wait must fail.
    // The timer's own expiry is a minute away, so a wait that the close
    // failed to end would still end then: the close must end it within
    // about a second.
    plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::timer_set(t, -600000000, 60000));  // a minute away
    std::atomic<int64_t> returned_at{0};
    std::thread waiter([&] {
        plat::wait(t, plat::kInfinite);
        returned_at = plat::monotonic_ns();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t closed_at = plat::monotonic_ns();
    plat::close(t);
    waiter.join();
    EXPECT_LT(returned_at.load() - closed_at, int64_t{1000000000}) << "the close did not end the wait";
    EXPECT_NE(plat::wait(t, 0), plat::kWaitOk);
}

TEST(PlatformTimer, ArmingTakesEffectOnAPendingWait) {
    // Tick alignment re-arms the timer while the scan thread waits on it: an
    // earlier expiry must end the wait at once, a later one put it off.
    plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::timer_set(t, -600000000, 60000));  // a minute away
    std::atomic<int> result{-2};
    std::atomic<int64_t> returned_at{0};
    std::thread waiter([&] {
        result = plat::wait(t, 20000);
        returned_at = plat::monotonic_ns();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -2);
    const int64_t rearmed_at = plat::monotonic_ns();
    ASSERT_TRUE(plat::timer_set(t, -100000, 0));  // 10 ms from now
    waiter.join();
    EXPECT_EQ(result.load(), plat::kWaitOk);
    // Far below the wait's own limit, which would also find the new expiry.
    EXPECT_LT(returned_at.load() - rearmed_at, int64_t{5000000000});

    // Armed 300 ms away, then put off by a minute before it is due: the
    // waiter sees no expiry. A test thread held up past the first due time
    // (on a busy machine) cannot judge that, and the round is run again.
    bool judged = false;
    for (int attempt = 0; attempt < 3 && !judged; ++attempt) {
        const int64_t armed = plat::monotonic_ns();
        ASSERT_TRUE(plat::timer_set(t, -3000000, 0));
        std::atomic<int> later{-2};
        std::thread put_off([&] { later = plat::wait(t, 600); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(plat::timer_set(t, -600000000, 0));
        const bool in_time = plat::monotonic_ns() - armed < 250000000;
        put_off.join();
        if (in_time) {
            judged = true;
            EXPECT_EQ(later.load(), plat::kWaitTimeout);
        }
    }
    EXPECT_TRUE(judged) << "the test thread never re-armed the timer before it was due";
    plat::close(t);
}

TEST(PlatformTimer, NegativePeriodIsRefusedAndTheArmingStays) {
    plat::handle t = plat::timer_create();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(plat::timer_set(t, -100000, 10));  // every 10 ms
    EXPECT_FALSE(plat::timer_set(t, 0, -1));
    EXPECT_EQ(plat::last_error(), 87);
    EXPECT_FALSE(plat::timer_set(t, -600000000, INT32_MIN));
    // Still expiring every 10 ms, not once at once nor a minute away.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::wait(t, 5000), plat::kWaitOk) << i;
    plat::close(t);
}

TEST(PlatformTimer, AClosedTimersHandleNeverReachesALaterTimer) {
    // Timers are reused slot by slot: the handles of the closed ones must not
    // wait on, arm or close the timers that follow them. Enough are opened
    // and closed that the later ones take slots the earlier ones had.
    plat::handle closed[40];
    for (plat::handle &h : closed) {
        h = plat::timer_create();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(plat::timer_set(h, 0, 1));
        ASSERT_TRUE(plat::close(h));
    }
    plat::handle live[8];
    for (plat::handle &h : live) {
        h = plat::timer_create();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(plat::timer_set(h, 0, 0));  // expired, once
    }
    for (plat::handle h : closed) {
        EXPECT_NE(plat::wait(h, 0), plat::kWaitOk);
        EXPECT_FALSE(plat::timer_set(h, -600000000, 0));
        EXPECT_FALSE(plat::close(h));
    }
    for (plat::handle h : live) {
        EXPECT_EQ(plat::wait(h, 5000), plat::kWaitOk);
        EXPECT_NE(plat::wait(h, 0), plat::kWaitOk);
        EXPECT_TRUE(plat::close(h));
    }
}

TEST(PlatformSemaphore, AClosedSemaphoresHandleNeverReachesALaterSemaphore) {
    // Semaphores are reused slot by slot too, and the stop closes the four of
    // a run that the next start creates again: a host thread still holding a
    // handle of the earlier run must not release, take or close the new
    // semaphore in its slot. Enough are opened and closed that every slot has
    // held several of them, so the later ones all take slots the earlier ones
    // had.
    plat::handle closed[160];
    for (plat::handle &h : closed) {
        h = plat::semaphore_create(1, 2);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(plat::close(h));
    }
    // Each later semaphore holds one unit of two, so a stale release that
    // reached it would raise its count and a stale wait would take the unit.
    plat::handle live[8];
    for (plat::handle &h : live) {
        h = plat::semaphore_create(1, 2);
        ASSERT_NE(h, nullptr);
    }
    for (plat::handle h : closed) {
        EXPECT_FALSE(plat::semaphore_release(h));
        EXPECT_EQ(plat::wait(h, 0), plat::kWaitFailed);
        // A blocking wait fails at once, rather than taking the unit or
        // sleeping on the later semaphore until its time-out.
        EXPECT_EQ(plat::wait(h, 200), plat::kWaitFailed);
        EXPECT_FALSE(plat::close(h));
    }
    for (plat::handle h : live) {
        EXPECT_EQ(plat::wait(h, 0), plat::kWaitOk);
        EXPECT_EQ(plat::wait(h, 0), plat::kWaitTimeout) << "a stale release raised the count";
        EXPECT_TRUE(plat::semaphore_release(h));
        EXPECT_TRUE(plat::semaphore_release(h));
        EXPECT_FALSE(plat::semaphore_release(h));
        EXPECT_TRUE(plat::close(h)) << "a stale close closed it";
    }
}

TEST(PlatformSemaphore, ConcurrentCreationsEachKeepTheirOwnMaximum) {
    // Creations on several threads may meet at the same free slot; the one
    // that loses it moves on, and must leave nothing of its own in the
    // semaphore of the one that won. Most slots are held, so the few free
    // ones are contended all the time, and each thread uses its own maximum,
    // which it then checks by releasing up to it and once more.
    std::vector<plat::handle> held;
    for (plat::handle h; held.size() < 1000 && (h = plat::semaphore_create(0, 1)) != nullptr;) held.push_back(h);
    for (int i = 0; i < 6 && !held.empty(); ++i) {
        plat::close(held.back());
        held.pop_back();
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int32_t maximum = 1; maximum <= 4; ++maximum) {
        threads.emplace_back([maximum, &wrong] {
            for (int i = 0; i < 20000; ++i) {
                const plat::handle h = plat::semaphore_create(0, maximum);
                if (!h) continue;  // every free slot was taken just then
                for (int32_t n = 0; n < maximum; ++n)
                    if (!plat::semaphore_release(h)) ++wrong;
                if (plat::semaphore_release(h)) ++wrong;
                plat::close(h);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (plat::handle h : held) plat::close(h);
    EXPECT_EQ(wrong.load(), 0) << "releases that did not match the semaphore's own maximum";
}

TEST(PlatformThread, WaitReturnsWhenTheThreadEnds) {
    static std::atomic<int> ran{0};
    plat::handle th = plat::thread_create([] { ran = 1; });
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(plat::wait(th, plat::kInfinite), plat::kWaitOk);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(plat::close(th));
    EXPECT_NE(plat::wait(th, 0), plat::kWaitOk);
}

TEST(PlatformAtomics, CompareExchange32ReturnsTheValueFound) {
    int32_t v = 0;
    EXPECT_EQ(plat::compare_exchange32(&v, 1, 0), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(plat::compare_exchange32(&v, 7, 0), 1);
    EXPECT_EQ(v, 1);
}

TEST(PlatformClock, WallClockHasMillisecondResolution) {
    int64_t s = 0;
    int32_t ms = -1;
    plat::wall_clock_ms(&s, &ms);
    EXPECT_GT(s, 1600000000);  // after September 2020
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);
    const int64_t a = plat::monotonic_ns();
    const int64_t b = plat::monotonic_ns();
    EXPECT_LE(a, b);
}

}  // namespace

namespace {

TEST(PlatformSemaphore, ClosingEndsAPendingWaitWithAFailure) {
    // A host thread still waiting for a snapshot when the stop closes the
    // semaphore must not wait for ever.
    plat::handle s = plat::semaphore_create(0, 1);
    ASSERT_NE(s, nullptr);
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = plat::wait(s, plat::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -2);
    EXPECT_TRUE(plat::close(s));
    waiter.join();
    EXPECT_NE(result.load(), plat::kWaitOk);
    EXPECT_NE(plat::wait(s, 0), plat::kWaitOk);
}

TEST(PlatformSemaphore, AReleaseJustBeforeTheCloseStillSatisfiesTheWaiter) {
    // The stop wakes a waiting host and closes the semaphore right after; the
    // host must see the wake-up, not a failure. The waiter announces itself
    // just before it waits; a waiter held up between the two (on a busy
    // machine) is not waiting yet and would rightly fail on the closed
    // handle, so a failed round is run once more with a much longer settle,
    // which a fault in the hand-over fails just the same.
    const auto round_result = [](std::chrono::milliseconds settle) {
        plat::handle s = plat::semaphore_create(0, 1);
        EXPECT_NE(s, nullptr);
        std::atomic<bool> entering{false};
        std::atomic<int> result{-2};
        std::thread waiter([&] {
            entering = true;
            result = plat::wait(s, plat::kInfinite);
        });
        while (!entering.load()) std::this_thread::yield();
        std::this_thread::sleep_for(settle);
        EXPECT_TRUE(plat::semaphore_release(s));
        EXPECT_TRUE(plat::close(s));
        waiter.join();
        return result.load();
    };
    for (int round = 0; round < 20; ++round) {
        int result = round_result(std::chrono::milliseconds(5));
        if (result != plat::kWaitOk) result = round_result(std::chrono::milliseconds(200));
        EXPECT_EQ(result, plat::kWaitOk) << "round " << round;
    }
}

TEST(PlatformSemaphore, AReleaseGoesToTheWaitingThreadNotToALaterPoll) {
    // As with a Win32 semaphore, a unit released while a thread is blocked is
    // that thread's: the scan's poll right after the release cannot take it
    // back, so a host waiting for the Python lock gets it when the scan lets
    // it go. A waiter held up before its wait (on a busy machine) is not
    // waiting yet, and the poll rightly takes the unit; that round is run
    // again with a much longer settle.
    const auto round = [](std::chrono::milliseconds settle, bool &judged) {
        plat::handle s = plat::semaphore_create(0, 1);
        ASSERT_NE(s, nullptr);
        std::atomic<int> result{-2};
        std::thread waiter([&] { result = plat::wait(s, plat::kInfinite); });
        std::this_thread::sleep_for(settle);
        EXPECT_TRUE(plat::semaphore_release(s));
        const int poll = plat::wait(s, 0);
        if (poll == plat::kWaitOk) {
            EXPECT_TRUE(plat::semaphore_release(s));
        }
        waiter.join();
        EXPECT_EQ(result.load(), plat::kWaitOk);
        judged = poll != plat::kWaitOk;
        plat::close(s);
    };
    bool judged = false;
    round(std::chrono::milliseconds(20), judged);
    if (!judged) round(std::chrono::milliseconds(300), judged);
    EXPECT_TRUE(judged) << "a poll took the unit released to a waiting thread";
}

}  // namespace
