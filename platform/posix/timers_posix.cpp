// POSIX scan timers: a timer's arming and its open state are atomic words, so
// the scan thread's wait on its timer takes no lock at all.
//
// An arming is the time of the first expiry and the period, on the monotonic
// clock. It is written into one of two records and published by the control
// word, which holds the arming's sequence number (whose parity names the
// record) and the index of the next expiry not yet taken. A wait works out
// that expiry's time from the record and takes it with one compare-and-
// exchange that moves the index past every expiry that has passed: expiries
// that pass while nobody waits count as one, and each expiry releases one
// wait. An arming published in between makes the exchange fail, and the wait
// looks again.
//
// A reader checks, after reading a record, that the control word still names
// the same arming. A record is rewritten only for the arming after the next,
// so a record that changed under the reader always comes with a new sequence
// number, and the reader reads again: it never waits for a writer to finish.
// Arming, opening and closing are serialised among host threads by a mutex
// that the wait never takes.
//
// A wait sleeps on a futex over the slot's wake-up counter, with the next
// expiry as its absolute deadline on the monotonic clock. An arming and a
// close raise the counter before they wake every sleeper, so no sleeper
// misses a change made between its look at the words and its sleep.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/posix/posix_internal.h"
#include "platform/semaphore_slots.h"
#include "platform/test_seam.h"
#include "platform/timer_handles.h"

namespace plat::timers {
namespace {

using posix::now_ns;
using posix::set_error;
using semaphores::kErrorInvalidHandle;
using semaphores::kErrorInvalidParameter;
using semaphores::kErrorNotEnoughMemory;

// The control word: the sequence number in the upper 24 bits, the index of
// the next expiry in the lower 40 (at a period of 1 ms, 34 years of them).
constexpr unsigned kIndexBits = 40;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
// The index of a timer that has no expiry to come: never armed, or its single
// expiry taken.
constexpr uint64_t kNone = kIndexMask;

uint64_t sequence(uint64_t control) { return control >> kIndexBits; }
uint64_t next_index(uint64_t control) { return control & kIndexMask; }
uint64_t control_word(uint64_t seq, uint64_t index) { return seq << kIndexBits | index; }

struct Arming {
    std::atomic<int64_t> first_ns{0};
    std::atomic<int64_t> period_ns{0};
};

struct Slot {
    // Odd while the timer is open; the handle carries it.
    std::atomic<uint32_t> generation{0};
    std::atomic<uint64_t> control{kNone};
    // The futex word: raised by every arming and close.
    std::atomic<uint32_t> wakes{0};
    Arming armings[2];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the counter itself");

Slot slots[kSlots];
// Where the search for a free slot starts, so slots are reused in turn and a
// generation wraps as late as possible.
uint32_t next_slot;
pthread_mutex_t setters = PTHREAD_MUTEX_INITIALIZER;

class SetterLock {
public:
    SetterLock() { pthread_mutex_lock(&setters); }
    ~SetterLock() { pthread_mutex_unlock(&setters); }
    SetterLock(const SetterLock &) = delete;
    SetterLock &operator=(const SetterLock &) = delete;
};

// The slot of an open timer's handle, or null with the error set.
Slot *open_slot(handle h, uint32_t &generation) {
    uint32_t index;
    if (!decode(h, index, generation) || slots[index].generation.load() != generation) {
        set_error(kErrorInvalidHandle);
        return nullptr;
    }
    return &slots[index];
}

void wake_all(Slot &s) {
    s.wakes.fetch_add(1);
    syscall(SYS_futex, &s.wakes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps until the monotonic clock reaches until_ns (INT64_MAX: no limit), or
// until the counter moves on from seen; it may return early for any reason.
void sleep_until(Slot &s, uint32_t seen, int64_t until_ns) {
    timespec ts;
    timespec *limit = nullptr;
    if (until_ns != INT64_MAX) {
        ts.tv_sec = static_cast<time_t>(until_ns / 1000000000);
        ts.tv_nsec = static_cast<long>(until_ns % 1000000000);
        limit = &ts;
    }
    // The bitset form takes an absolute time on the monotonic clock, so a
    // sleep that is interrupted and resumed does not drift.
    syscall(SYS_futex, &s.wakes, FUTEX_WAIT_BITSET_PRIVATE, seen, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

struct View {
    uint64_t control;
    int64_t first_ns;
    int64_t period_ns;
};

// The current arming with a control word that names it.
View current(const Slot &s) {
    uint64_t control = s.control.load(std::memory_order_acquire);
    for (;;) {
        // A value that a later arming wrote into the record is read together
        // with what that arming's writer had seen, the publication of the
        // arming before it: the check below then finds a new sequence number.
        const Arming &a = s.armings[sequence(control) & 1];
        const int64_t first = a.first_ns.load(std::memory_order_acquire);
        const int64_t period = a.period_ns.load(std::memory_order_acquire);
        const uint64_t again = s.control.load(std::memory_order_acquire);
        if (sequence(again) == sequence(control)) return {again, first, period};
        control = again;
    }
}

}  // namespace

handle create() {
    SetterLock lock;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t index = (next_slot + i) % kSlots;
        Slot &s = slots[index];
        const uint32_t closed = s.generation.load();
        if (closed % 2 != 0) continue;
        next_slot = index + 1;
        // A new timer is not armed. Its new sequence number also makes a wait
        // on the slot's previous timer, about to take an expiry, fail its
        // exchange; it then finds its handle stale.
        uint64_t control = s.control.load();
        while (!s.control.compare_exchange_weak(control, control_word(sequence(control) + 1, kNone))) {
        }
        const uint32_t generation = next_generation(closed);
        s.generation.store(generation);
        return encode(index, generation);
    }
    set_error(kErrorNotEnoughMemory);
    return nullptr;
}

bool set(handle h, int64_t due_time, int32_t period_ms) {
    SetterLock lock;
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return false;
    if (period_ms < 0) {
        set_error(kErrorInvalidParameter);
        return false;
    }
    seam::reached(seam::Point::kTimerArming);
    const int64_t now = now_ns();
    int64_t first = now;
    if (due_time < 0) {
        // A delay beyond the clock's range is an expiry that never comes.
        first = -(due_time + 1) >= (INT64_MAX - now) / 100 ? INT64_MAX : now + -due_time * 100;
    }
    const uint64_t seq = sequence(s->control.load()) + 1;
    Arming &a = s->armings[seq & 1];
    // Readers may still be reading this record for the arming before the
    // current one; the release stores let them see that one is no longer
    // current.
    a.first_ns.store(first, std::memory_order_release);
    a.period_ns.store(static_cast<int64_t>(period_ms) * 1000000, std::memory_order_release);
    uint64_t control = s->control.load();
    while (!s->control.compare_exchange_weak(control, control_word(seq, 0))) {
    }
    wake_all(*s);
    return true;
}

int wait(handle h, uint32_t timeout_ms) {
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return kWaitFailed;
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        const uint32_t seen = s->wakes.load();
        if (s->generation.load() != generation) {
            set_error(kErrorInvalidHandle);
            return kWaitFailed;
        }
        const View v = current(*s);
        const int64_t now = now_ns();
        int64_t wake_at = INT64_MAX;
        if (const uint64_t index = next_index(v.control); index != kNone) {
            const int64_t due = v.first_ns + static_cast<int64_t>(index) * v.period_ns;
            if (now >= due) {
                // Every expiry that has passed is taken by this one wait.
                const uint64_t next =
                    v.period_ns > 0 ? static_cast<uint64_t>((now - v.first_ns) / v.period_ns) + 1 : kNone;
                uint64_t expected = v.control;
                if (s->control.compare_exchange_strong(expected, control_word(sequence(v.control), next)))
                    return kWaitOk;
                continue;
            }
            wake_at = due;
        }
        if (now >= deadline) return kWaitTimeout;
        sleep_until(*s, seen, std::min(wake_at, deadline));
    }
}

bool close(handle h) {
    SetterLock lock;
    uint32_t generation;
    Slot *s = open_slot(h, generation);
    if (!s) return false;
    seam::reached(seam::Point::kTimerClosing);
    s->generation.store(next_generation(generation));
    wake_all(*s);
    return true;
}

}  // namespace plat::timers
