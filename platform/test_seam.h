// A seam for tests of the scan's independence from the host: a hook that the
// platform layer calls at points inside the calls host threads make (its
// semaphore waits and releases, and the arming and closing of a timer that
// tick alignment and the stop do), so a test can hold a host thread there (as
// a preemption would) and check that the scans go on. It is internal to the
// module and never exported; in normal use the hook is null and costs one
// relaxed load.
#pragma once

#include <atomic>

namespace plat::seam {

enum class Point {
    kWaitEntered,   // inside a blocking wait, before the object is taken
    kReleased,      // inside a semaphore release, before a waiter is woken
    kTimerArming,   // inside a timer's arming, before the new arming takes effect
    kTimerClosing,  // inside a timer's close, before the close takes effect
};

using hook_fn = void (*)(Point);
inline std::atomic<hook_fn> hook{nullptr};

inline void reached(Point p) {
    if (hook_fn f = hook.load(std::memory_order_relaxed)) f(p);
}

}  // namespace plat::seam
