// Win32 scan timers: the kernel's waitable timer keeps the arming and its
// expiries, and a word beside it the timer's open state, so the scan thread's
// wait on its timer takes no lock that another thread can hold.
//
// Each slot owns a waitable timer and a wake-up semaphore, made with the
// slot's first use and kept for the life of the process: a kernel handle is
// never closed under a thread that may still wait on it, and a closed timer's
// handle value is never reused by another object. The slot's word holds the
// generation (odd while open) and the number of threads registered in a
// blocking wait. A wait registers, sleeps on both kernel objects and
// deregisters; a close makes the generation even and adds one wake-up for
// each registered thread, which then finds its handle stale and fails. A slot
// is opened again only once no thread is registered in it.
//
// Opening, arming and closing are serialised among host threads by a critical
// section that the wait never enters, so a host thread preempted in the
// middle of any of them holds up other host threads at most.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/errors.h"
#include "platform/test_seam.h"
#include "platform/timer_calls.h"
#include "platform/timer_handles.h"

namespace plat::timers {
namespace {

constexpr unsigned kGenerationShift = 32;
constexpr uint64_t kWaitersMask = (uint64_t{1} << kGenerationShift) - 1;

uint32_t generation_of(uint64_t w) { return static_cast<uint32_t>(w >> kGenerationShift); }
uint32_t waiters_of(uint64_t w) { return static_cast<uint32_t>(w & kWaitersMask); }

struct Slot {
    // Written once, before the first generation that publishes them.
    HANDLE timer;
    HANDLE wake;
    std::atomic<uint64_t> word{0};
};

Slot slots[kSlots];
CRITICAL_SECTION setters;
INIT_ONCE setters_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_setters(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&setters);
    return TRUE;
}

// The labels name the partners of each ordered access: [publish:G] pairs with
// [read:G], for the slot's word with its generation and its waiters.

// Takes an expiry that has fallen due and that no wait has taken, if there is
// one. The timer must not be armed, so that no expiry falls due meanwhile.
void drop_pending_expiry(HANDLE timer) { WaitForSingleObject(timer, 0); }

// Registers the caller as a waiter on an open timer; false when the handle is
// stale.
bool enter(Slot &s, uint32_t generation) {
    // [read:G] Pairs with [publish:G]; the exchange registers only on the
    // generation it read, so a close after it finds this waiter registered.
    uint64_t w = s.word.load();
    do {
        if (generation_of(w) != generation) return false;
    } while (!s.word.compare_exchange_weak(w, w + 1));
    return true;
}

int wait_registered(Slot &s, uint32_t generation, uint32_t timeout_ms) {
    const HANDLE objects[2] = {s.timer, s.wake};
    const int64_t deadline = timeout_ms == kInfinite ? 0 : monotonic_ns() + int64_t{timeout_ms} * 1000000;
    for (;;) {
        seam::reached(seam::Point::kTimerTaking);
        DWORD left = INFINITE;
        if (timeout_ms != kInfinite) {
            const int64_t ns = deadline - monotonic_ns();
            left = ns > 0 ? static_cast<DWORD>((ns + 999999) / 1000000) : 0;
        }
        // An expiry comes first when both are signalled: one that fell due
        // before a close is still taken, and the wait after it fails.
        const DWORD r = WaitForMultipleObjects(2, objects, FALSE, left);
        if (r == WAIT_OBJECT_0) return kWaitOk;
        if (r == WAIT_TIMEOUT) return kWaitTimeout;
        if (r != WAIT_OBJECT_0 + 1) return kWaitFailed;
        // A wake-up left over from an earlier close of the slot only makes
        // the wait look once more. [read:G] Pairs with the close's
        // [publish:G], which comes before its wake-ups.
        if (generation_of(s.word.load()) != generation) {
            set_last_error(errors::kInvalidHandle);
            return kWaitFailed;
        }
    }
}

// What the shared timer calls of timer_calls.h need of this platform.
struct Win32 {
    class SetterLock {
    public:
        SetterLock() {
            InitOnceExecuteOnce(&setters_once, init_setters, nullptr, nullptr);
            EnterCriticalSection(&setters);
        }
        ~SetterLock() { LeaveCriticalSection(&setters); }
        SetterLock(const SetterLock &) = delete;
        SetterLock &operator=(const SetterLock &) = delete;
    };

    // [read:G] Pairs with [publish:G].
    static uint32_t generation(uint32_t index) { return generation_of(slots[index].word.load()); }

    // A slot is opened again only once no wait is registered in it, so a
    // wait never sleeps on the kernel timer of the slot's next timer.
    static bool reusable(uint32_t index) {
        const uint64_t w = slots[index].word.load();
        return generation_of(w) % 2 == 0 && waiters_of(w) == 0;
    }

    static bool open(uint32_t index, uint32_t generation) {
        Slot &s = slots[index];
        if (!s.timer) {
            // Unnamed: a named timer would be shared by every module in the
            // session.
            s.timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
            if (!s.timer) return false;
        }
        if (!s.wake) {
            s.wake = CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr);
            if (!s.wake) return false;
        }
        // The slot's previous timer may have left an expiry or a wake-up
        // behind; the new timer starts unarmed and quiet.
        CancelWaitableTimer(s.timer);
        drop_pending_expiry(s.timer);
        while (WaitForSingleObject(s.wake, 0) == WAIT_OBJECT_0) {
        }
        // [publish:G] The new generation, with no waiter; after the kernel
        // objects, which a wait reaches only through a handle of it.
        s.word.store(uint64_t{generation} << kGenerationShift);
        return true;
    }

    static bool arm(uint32_t index, int64_t due_time, int32_t period_ms) {
        Slot &s = slots[index];
        // Microsoft documents that when a waitable timer is set, it is
        // cancelled if it was already active, its state becomes
        // non-signalled, and it is placed in the kernel's timer queue. So an
        // expiry of the earlier arming that fell due and that no wait has
        // taken yet is dropped by the new arming, which starts at its own
        // due time. Wine keeps the signalled state across SetWaitableTimer;
        // cancelling first (so no expiry can fall due meanwhile) and taking
        // the pending one gives the documented behaviour there too, and
        // changes nothing on Windows. The POSIX timer does the same.
        CancelWaitableTimer(s.timer);
        drop_pending_expiry(s.timer);
        LARGE_INTEGER due;
        due.QuadPart = due_time;
        return SetWaitableTimer(s.timer, &due, period_ms, nullptr, nullptr, FALSE) != 0;
    }

    static void shut(uint32_t index, uint32_t generation) {
        Slot &s = slots[index];
        // The waiters stay registered; the generation changes under them.
        // [publish:G] Before the wake-ups, so a woken wait reads it.
        uint64_t w = s.word.load();
        while (!s.word.compare_exchange_weak(w, uint64_t{next_generation(generation)} << kGenerationShift |
                                                    (w & kWaitersMask))) {
        }
        CancelWaitableTimer(s.timer);
        if (const uint32_t n = waiters_of(w); n != 0) ReleaseSemaphore(s.wake, static_cast<LONG>(n), nullptr);
    }
};

}  // namespace

handle create() { return calls::create<Win32>(); }

bool set(handle h, int64_t due_time, int32_t period_ms) { return calls::set<Win32>(h, due_time, period_ms); }

bool close(handle h) { return calls::close<Win32>(h); }

int wait(handle h, uint32_t timeout_ms) {
    uint32_t index, generation;
    if (!calls::open_slot<Win32>(h, index, generation)) return kWaitFailed;
    Slot &s = slots[index];
    seam::reached(seam::Point::kTimerReading);
    // A poll registers too, so the slot cannot be opened again for another
    // timer while the poll is still to look at its kernel timer.
    if (!enter(s, generation)) {
        set_last_error(errors::kInvalidHandle);
        return kWaitFailed;
    }
    const int result = wait_registered(s, generation, timeout_ms);
    // [publish:G] The wait is done with the slot's kernel objects; pairs with
    // the [read:G] of reusable(), which opens the slot again only after it.
    s.word.fetch_sub(1);
    return result;
}

}  // namespace plat::timers
