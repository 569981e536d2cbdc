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

#include "platform/semaphore_slots.h"
#include "platform/test_seam.h"
#include "platform/timer_handles.h"

namespace plat::timers {
namespace {

using semaphores::kErrorInvalidHandle;
using semaphores::kErrorInvalidParameter;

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
uint32_t next_slot;
CRITICAL_SECTION setters;
INIT_ONCE setters_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_setters(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&setters);
    return TRUE;
}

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

void fail(int32_t code) { SetLastError(static_cast<DWORD>(code)); }

// The slot of an open timer's handle, or null with the error set.
Slot *open_slot(handle h, uint32_t &generation) {
    uint32_t index;
    if (!decode(h, index, generation) || generation_of(slots[index].word.load()) != generation) {
        fail(kErrorInvalidHandle);
        return nullptr;
    }
    return &slots[index];
}

// Registers the caller as a waiter on an open timer; false when the handle is
// stale.
bool enter(Slot &s, uint32_t generation) {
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
        // the wait look once more.
        if (generation_of(s.word.load()) != generation) {
            fail(kErrorInvalidHandle);
            return kWaitFailed;
        }
    }
}

}  // namespace

handle create() {
    SetterLock lock;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t index = (next_slot + i) % kSlots;
        Slot &s = slots[index];
        const uint64_t w = s.word.load();
        if (generation_of(w) % 2 != 0 || waiters_of(w) != 0) continue;
        if (!s.timer) {
            // Unnamed: a named timer would be shared by every module in the
            // session.
            s.timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
            if (!s.timer) return nullptr;
        }
        if (!s.wake) {
            s.wake = CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr);
            if (!s.wake) return nullptr;
        }
        next_slot = index + 1;
        // The slot's previous timer may have left an expiry or a wake-up
        // behind; the new timer starts unarmed and quiet.
        CancelWaitableTimer(s.timer);
        WaitForSingleObject(s.timer, 0);
        while (WaitForSingleObject(s.wake, 0) == WAIT_OBJECT_0) {
        }
        const uint32_t generation = next_generation(generation_of(w));
        s.word.store(uint64_t{generation} << kGenerationShift);
        return encode(index, generation);
    }
    fail(semaphores::kErrorNotEnoughMemory);
    return nullptr;
}

bool set(handle h, int64_t due_time, int32_t period_ms) {
    SetterLock lock;
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return false;
    // SetWaitableTimer refuses a negative period; wine accepts one and arms a
    // single expiry, so the refusal is made here for every Win32 host alike.
    if (period_ms < 0) {
        fail(kErrorInvalidParameter);
        return false;
    }
    seam::reached(seam::Point::kTimerArming);
    LARGE_INTEGER due;
    due.QuadPart = due_time;
    return SetWaitableTimer(s->timer, &due, period_ms, nullptr, nullptr, FALSE) != 0;
}

int wait(handle h, uint32_t timeout_ms) {
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return kWaitFailed;
    // A poll registers too, so the slot cannot be opened again for another
    // timer while the poll is still to look at its kernel timer.
    if (!enter(*s, generation)) {
        fail(kErrorInvalidHandle);
        return kWaitFailed;
    }
    const int result = wait_registered(*s, generation, timeout_ms);
    s->word.fetch_sub(1);
    return result;
}

bool close(handle h) {
    SetterLock lock;
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return false;
    seam::reached(seam::Point::kTimerClosing);
    // The waiters stay registered; the generation changes under them.
    uint64_t w = s->word.load();
    while (!s->word.compare_exchange_weak(w, uint64_t{next_generation(generation)} << kGenerationShift |
                                                 (w & kWaitersMask))) {
    }
    CancelWaitableTimer(s->timer);
    if (const uint32_t n = waiters_of(w); n != 0) ReleaseSemaphore(s->wake, static_cast<LONG>(n), nullptr);
    return true;
}

}  // namespace plat::timers
