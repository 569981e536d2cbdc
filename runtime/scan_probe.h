// An internal seam through which a measuring tool observes the real scan
// thread: when the scan timer is armed, and when each scan begins and ends.
//
// It is not exported; only a program that links the module's objects
// statically (a measuring tool, a test) can install an observer. With no
// observer installed each probe point costs one load and one predictable
// branch, so the seam stays in the shipped module.
#pragma once

#include <atomic>

namespace plc::probe {

enum class ScanEvent : int {
    // PLC_SetTimer is about to arm the scan timer (from startPLC, or from tick
    // alignment on a host thread).
    kTimerArmed,
    // The scan thread's wait on the timer has returned and a scan begins.
    kScanBegin,
    // The scan, publication included, is over.
    kScanEnd,
};

// Called on the thread where the event happens. It must not block, and on the
// scan thread it must not allocate.
using ScanObserver = void (*)(ScanEvent);

// Installed before startPLC and removed after stopPLC; the thread start and
// join order the observer's own data.
extern std::atomic<ScanObserver> scan_observer;

inline void notify(ScanEvent event) {
    if (const ScanObserver observer = scan_observer.load(std::memory_order_relaxed)) [[unlikely]]
        observer(event);
}

}  // namespace plc::probe
