// A seam for tests of the scan's independence from the host: a hook that the
// platform layer calls at points inside the calls host threads make (its
// semaphore waits and releases, and the arming and closing of a timer that
// tick alignment and the stop do), so a test can hold a host thread there (as
// a preemption would) and check that the scans go on, or make another thread
// act at an exact point of a wait (a close or an arming between two of its
// looks at the timer) and check what the wait returns. It is internal to the
// module and never exported; in normal use the hook is null and costs one
// relaxed load.
#pragma once

#include <atomic>

namespace plat::seam {

enum class Point {
    kWaitEntered,   // inside a blocking wait, before the object is taken
    kWaitLooking,   // inside a blocking semaphore wait, registered, at each look before it takes or sleeps
    kReleased,      // inside a semaphore release, before a waiter is woken
    kTimerArming,   // inside a timer's arming, before the new arming takes effect
    kTimerClosing,  // inside a timer's close, before the close takes effect
    kTimerReading,  // inside a timer's wait, at each look, before it reads the timer's state
    kTimerTaking,   // inside a timer's wait, its handle found open, before it takes an expiry or sleeps
};

using hook_fn = void (*)(Point);
inline std::atomic<hook_fn> hook{nullptr};

inline void reached(Point p) {
    if (hook_fn f = hook.load(std::memory_order_relaxed)) f(p);
}

}  // namespace plat::seam
