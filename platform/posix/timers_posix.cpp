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
// wait. An arming, an opening or a close in between moves the control word
// on, so the exchange fails and the wait looks again (and, after a close,
// finds its handle stale).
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
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <limits>

#include "platform/errors.h"
#include "platform/posix/posix_internal.h"
#include "platform/test_seam.h"
#include "platform/timer_calls.h"
#include "platform/timer_handles.h"

namespace plat::timers {
namespace {

using posix::now_ns;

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
pthread_mutex_t setters = PTHREAD_MUTEX_INITIALIZER;

// The labels name the partners of each ordered access: [publish:X] pairs
// with [read:X]. A is an arming's record, C the control word that publishes
// it, G the generation, W the wake-up counter.

void wake_all(Slot &s) {
    // [publish:W] After the change to the words; pairs with [read:W]: a wait
    // whose load returns the raised counter sees the change, and one that
    // loaded the counter before it finds the futex word moved on and does
    // not sleep.
    s.wakes.fetch_add(1);
    posix::futex(&s.wakes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

// Moves the control word on to a new sequence number with no expiry to come,
// as an opening and a close do: a wait that read the earlier word then fails
// its exchange and looks again, so it takes no expiry of a timer that has
// been closed, nor of the slot's next one.
void retire_arming(Slot &s) {
    uint64_t control = s.control.load();
    // [publish:C] with no arming to read; [take:C] cannot succeed against it.
    while (!s.control.compare_exchange_weak(control, control_word(sequence(control) + 1, kNone))) {
    }
}

// Sleeps until the monotonic clock reaches until_ns (INT64_MAX: no limit), or
// until the counter moves on from seen; it may return early for any reason.
void sleep_until(Slot &s, uint32_t seen, int64_t until_ns) {
    timespec ts;
    timespec *limit = nullptr;
    // A deadline that the build's time_t cannot hold (a 32-bit one ends in
    // 2038, on the monotonic clock about 68 years after boot) is slept
    // without a limit: an arming or a close still ends the sleep, and a
    // wrapped value would be a time long past that sends the wait round
    // without sleeping at all.
    if (until_ns != INT64_MAX && until_ns / 1000000000 <= std::numeric_limits<time_t>::max()) {
        ts.tv_sec = static_cast<time_t>(until_ns / 1000000000);
        ts.tv_nsec = static_cast<long>(until_ns % 1000000000);
        limit = &ts;
    }
    // The bitset form takes an absolute time on the monotonic clock, so a
    // sleep that is interrupted and resumed does not drift.
    posix::futex(&s.wakes, FUTEX_WAIT_BITSET_PRIVATE, seen, limit, FUTEX_BITSET_MATCH_ANY);
}

struct View {
    uint64_t control;
    int64_t first_ns;
    int64_t period_ns;
};

// The current arming with a control word that names it.
View current(const Slot &s) {
    // [read:C] Pairs with [publish:C]: the records of the arming this word
    // names are seen as its setter wrote them.
    uint64_t control = s.control.load(std::memory_order_acquire);
    for (;;) {
        // [read:A] Pairs with [publish:A]: a value that a later arming wrote
        // into the record is read together with what that arming's setter
        // had seen, the publication of the arming before it, so the check
        // below then finds a new sequence number.
        const Arming &a = s.armings[sequence(control) & 1];
        const int64_t first = a.first_ns.load(std::memory_order_acquire);
        const int64_t period = a.period_ns.load(std::memory_order_acquire);
        // [read:C] again, the check.
        const uint64_t again = s.control.load(std::memory_order_acquire);
        if (sequence(again) == sequence(control)) return {again, first, period};
        control = again;
    }
}

// What the shared timer calls of timer_calls.h need of this platform.
struct Posix {
    class SetterLock {
    public:
        SetterLock() { pthread_mutex_lock(&setters); }
        ~SetterLock() { pthread_mutex_unlock(&setters); }
        SetterLock(const SetterLock &) = delete;
        SetterLock &operator=(const SetterLock &) = delete;
    };

    // [read:G] Pairs with [publish:G].
    static uint32_t generation(uint32_t index) { return slots[index].generation.load(); }

    // A closed slot is free at once: a wait still holding the closed handle
    // finds the generation changed after it reads the arming, and its
    // exchange fails against the moved-on control word.
    static bool reusable(uint32_t index) { return generation(index) % 2 == 0; }

    static bool open(uint32_t index, uint32_t generation) {
        Slot &s = slots[index];
        // A new timer is not armed.
        retire_arming(s);
        // [publish:G] The new generation; a handle that carries it exists
        // only once the create returns.
        s.generation.store(generation);
        return true;
    }

    static bool arm(uint32_t index, int64_t due_time, int32_t period_ms) {
        Slot &s = slots[index];
        const int64_t now = now_ns();
        int64_t first = now;
        if (due_time < 0) {
            // A delay beyond the clock's range is an expiry that never comes.
            first = -(due_time + 1) >= (INT64_MAX - now) / 100 ? INT64_MAX : now + -due_time * 100;
        }
        const uint64_t seq = sequence(s.control.load()) + 1;
        Arming &a = s.armings[seq & 1];
        // [publish:A] Pairs with [read:A]. Readers may still be reading this
        // record for the arming before the current one; the release stores
        // let them see that one is no longer current.
        a.first_ns.store(first, std::memory_order_release);
        a.period_ns.store(static_cast<int64_t>(period_ms) * 1000000, std::memory_order_release);
        // The new arming starts at its own first expiry: an expiry of the
        // arming before it that fell due and that no wait has taken yet is
        // dropped. That is what Windows does: its documentation of waitable
        // timers says that when a timer is set, it is cancelled if it was
        // already active, its state becomes non-signalled, and it is placed
        // in the kernel's timer queue (timers_win32.cpp holds wine, which
        // keeps the signalled state, to the same).
        uint64_t control = s.control.load();
        // [publish:C] Pairs with [read:C]; after the records, so a wait that
        // reads this word reads them as written above.
        while (!s.control.compare_exchange_weak(control, control_word(seq, 0))) {
        }
        wake_all(s);
        return true;
    }

    static void shut(uint32_t index, uint32_t generation) {
        Slot &s = slots[index];
        // [publish:G] Before the control word moves on: a wait that reads
        // the moved-on word (or any later one) reads a generation other than
        // its handle's after it, and fails.
        s.generation.store(next_generation(generation));
        retire_arming(s);
        wake_all(s);
    }
};

}  // namespace

handle create() { return calls::create<Posix>(); }

bool set(handle h, int64_t due_time, int32_t period_ms) { return calls::set<Posix>(h, due_time, period_ms); }

bool close(handle h) { return calls::close<Posix>(h); }

int wait(handle h, uint32_t timeout_ms) {
    uint32_t index, generation;
    if (!calls::open_slot<Posix>(h, index, generation)) return kWaitFailed;
    Slot &s = slots[index];
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        // [read:W] Pairs with [publish:W]; before the look at the words, so a
        // change made after the look raises the counter past this value.
        const uint32_t seen = s.wakes.load();
        seam::reached(seam::Point::kTimerReading);
        const View v = current(s);
        // [read:G] Pairs with [publish:G]. After the arming is read: had the
        // timer been closed before that read, and the slot perhaps opened
        // and armed again for another timer, the generation read here is no
        // longer the handle's, so the wait never takes the later timer's
        // expiry.
        if (s.generation.load() != generation) {
            set_last_error(errors::kInvalidHandle);
            return kWaitFailed;
        }
        seam::reached(seam::Point::kTimerTaking);
        const int64_t now = now_ns();
        int64_t wake_at = INT64_MAX;
        if (const uint64_t index = next_index(v.control); index != kNone) {
            const int64_t due = v.first_ns + static_cast<int64_t>(index) * v.period_ns;
            if (now >= due) {
                // Every expiry that has passed is taken by this one wait.
                const uint64_t next =
                    v.period_ns > 0 ? static_cast<uint64_t>((now - v.first_ns) / v.period_ns) + 1 : kNone;
                uint64_t expected = v.control;
                // [take:C] Succeeds only while the control word is the one
                // read with the arming: an arming, a close or an opening
                // since then has moved it on, and the wait looks again.
                if (s.control.compare_exchange_strong(expected, control_word(sequence(v.control), next)))
                    return kWaitOk;
                continue;
            }
            wake_at = due;
        }
        if (now >= deadline) return kWaitTimeout;
        sleep_until(s, seen, std::min(wake_at, deadline));
    }
}

}  // namespace plat::timers
