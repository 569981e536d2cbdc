// POSIX implementation of the platform layer.
//
// Semaphores are the lock-free slots of semaphore_slots.h, with a futex for
// the host threads that block on them, and timers the lock-free slots of
// timers_posix.cpp. Threads are small integers that name a slot of a static
// object table and the slot's generation, so a handle that has been closed is
// recognised as stale: a wait on it fails at once, and closing a handle wakes
// every wait pending on it with a failure. Nothing here is allocated; each
// thread object has its own mutex and condition variable on CLOCK_MONOTONIC.
// Only host threads wait on a thread, and the scan thread touches its own
// object's mutex only as it starts and as it ends.
#include "platform/platform.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/errors.h"
#include "platform/posix/posix_internal.h"
#include "platform/semaphore_slots.h"
#include "platform/timer_handles.h"

namespace plat {
namespace {

enum class Kind : uint8_t {
    kFree,
    kThread
};

struct Object {
    pthread_mutex_t mu;
    pthread_cond_t cv;
    uint32_t generation;
    Kind kind;
    pthread_t tid;
    bool finished;
    bool joined;
    void (*fn)();
};

constexpr uint32_t kSlots = 64;
constexpr uint32_t kSlotBits = 9;
static_assert(((kSlots + 1) << 2) < (1u << kSlotBits));

Object table[kSlots];
pthread_mutex_t table_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t table_once = PTHREAD_ONCE_INIT;
thread_local int32_t error_code = 0;

using errors::kInvalidHandle;
using errors::kNotEnoughMemory;

// The semaphores' sleeping and waking, on the futex of their wake-up counter.
struct Futex {
    static void park(uint32_t, uint32_t *seq, uint32_t seen, uint32_t timeout_ms) {
        timespec ts;
        timespec *limit = nullptr;
        if (timeout_ms != kInfinite) {
            ts.tv_sec = static_cast<time_t>(timeout_ms / 1000);
            ts.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000;
            limit = &ts;
        }
        posix::futex(seq, FUTEX_WAIT_PRIVATE, seen, limit, 0);
    }
    static void unpark(uint32_t, uint32_t *seq, uint32_t count) {
        posix::futex(seq, FUTEX_WAKE_PRIVATE, count > INT_MAX ? INT_MAX : count, nullptr, 0);
    }
    // A futex keeps no wake-up that nobody took: a new semaphore in the slot
    // inherits nothing.
    static void quieten(uint32_t) {}
};

// Timer slack requested for the scan thread (0: leave the default).
long timer_slack_ns = 0;

void init_table() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    for (auto &o : table) {
        pthread_mutex_init(&o.mu, nullptr);
        pthread_cond_init(&o.cv, &attr);
        o.generation = 1;
        o.kind = Kind::kFree;
    }
    pthread_condattr_destroy(&attr);
}

timespec to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Thread handles are multiples of 4, so they never look like a semaphore's
// or a timer's.
handle encode(uint32_t slot, uint32_t generation) {
    uintptr_t v = (static_cast<uintptr_t>(generation) << kSlotBits) | ((slot + 1) << 2);
    return reinterpret_cast<handle>(v);
}

uint32_t slot_of(uintptr_t v) { return static_cast<uint32_t>(v & ((1u << kSlotBits) - 1)) >> 2; }

// Allocates a slot of the given kind; returns its index or -1.
int allocate(Kind kind) {
    pthread_once(&table_once, init_table);
    pthread_mutex_lock(&table_mu);
    int found = -1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        Object &o = table[i];
        pthread_mutex_lock(&o.mu);
        if (o.kind == Kind::kFree) {
            o.kind = kind;
            found = static_cast<int>(i);
            pthread_mutex_unlock(&o.mu);
            break;
        }
        pthread_mutex_unlock(&o.mu);
    }
    pthread_mutex_unlock(&table_mu);
    if (found < 0) set_last_error(kNotEnoughMemory);
    return found;
}

// Locks the object a handle names; null (with the error set) when the handle
// is not one of ours or has been closed.
Object *lock(handle h) {
    pthread_once(&table_once, init_table);
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    uint32_t slot = slot_of(v);
    if (slot == 0 || slot > kSlots) {
        set_last_error(kInvalidHandle);
        return nullptr;
    }
    Object &o = table[slot - 1];
    pthread_mutex_lock(&o.mu);
    if (o.kind == Kind::kFree || o.generation != static_cast<uint32_t>(v >> kSlotBits)) {
        pthread_mutex_unlock(&o.mu);
        set_last_error(kInvalidHandle);
        return nullptr;
    }
    return &o;
}

bool still_valid(const Object &o, uint32_t generation) {
    return o.kind != Kind::kFree && o.generation == generation;
}

// The thread's argument is its own handle, which names its slot and generation.
void *thread_main(void *arg) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(arg);
    const uint32_t slot = slot_of(v) - 1;
    const uint32_t generation = static_cast<uint32_t>(v >> kSlotBits);
    Object &o = table[slot];
    pthread_mutex_lock(&o.mu);
    void (*fn)() = o.fn;
    pthread_mutex_unlock(&o.mu);
    if (timer_slack_ns > 0) prctl(PR_SET_TIMERSLACK, timer_slack_ns, 0, 0, 0);
    fn();
    pthread_mutex_lock(&o.mu);
    if (o.generation == generation) {
        o.finished = true;
        pthread_cond_broadcast(&o.cv);
    }
    pthread_mutex_unlock(&o.mu);
    return nullptr;
}

}  // namespace

void set_last_error(int32_t code) { error_code = code; }

int64_t posix::now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

handle semaphore_create(int32_t initial, int32_t maximum) { return semaphores::create<Futex>(initial, maximum); }

bool semaphore_release(handle h) { return semaphores::release<Futex>(h); }

handle timer_create() { return timers::create(); }

bool timer_set(handle h, int64_t due_time, int32_t period_ms) { return timers::set(h, due_time, period_ms); }

int wait(handle h, uint32_t timeout_ms) {
    if (semaphores::is_semaphore(h)) return semaphores::wait<Futex>(h, timeout_ms);
    if (timers::is_timer(h)) return timers::wait(h, timeout_ms);
    Object *o = lock(h);
    if (!o) return kWaitFailed;
    const uint32_t generation = o->generation;
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : posix::now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    int result = kWaitFailed;
    for (;;) {
        if (!still_valid(*o, generation)) {
            set_last_error(kInvalidHandle);
            result = kWaitFailed;
            break;
        }
        if (o->finished) {
            // The thread has left the module's code except for its last
            // return; joining it makes the wait return only once it is gone,
            // so a host may unload the module right after stopPLC. The thread
            // no longer needs the lock, so it is safe to hold it here.
            if (!o->joined) {
                pthread_join(o->tid, nullptr);
                o->joined = true;
            }
            result = kWaitOk;
            break;
        }
        if (timeout_ms == 0 || (deadline != INT64_MAX && posix::now_ns() >= deadline)) {
            result = kWaitTimeout;
            break;
        }
        if (deadline == INT64_MAX) {
            pthread_cond_wait(&o->cv, &o->mu);
        } else {
            timespec ts = to_timespec(deadline);
            pthread_cond_timedwait(&o->cv, &o->mu, &ts);
        }
    }
    pthread_mutex_unlock(&o->mu);
    return result;
}

bool close(handle h) {
    if (semaphores::is_semaphore(h)) return semaphores::close<Futex>(h);
    if (timers::is_timer(h)) return timers::close(h);
    Object *o = lock(h);
    if (!o) return false;
    if (!o->joined) pthread_detach(o->tid);
    // A new generation makes the handle stale; the broadcast makes every wait
    // pending on it see that and fail.
    ++o->generation;
    o->kind = Kind::kFree;
    pthread_cond_broadcast(&o->cv);
    pthread_mutex_unlock(&o->mu);
    return true;
}

handle thread_create(void (*fn)()) {
    int slot = allocate(Kind::kThread);
    if (slot < 0) return nullptr;
    Object &o = table[slot];
    pthread_mutex_lock(&o.mu);
    o.finished = false;
    o.joined = false;
    o.fn = fn;
    const uint32_t generation = o.generation;
    handle h = encode(static_cast<uint32_t>(slot), generation);
    int rc = pthread_create(&o.tid, nullptr, thread_main, h);
    if (rc != 0) {
        ++o.generation;
        o.kind = Kind::kFree;
        pthread_mutex_unlock(&o.mu);
        set_last_error(rc);
        return nullptr;
    }
    pthread_mutex_unlock(&o.mu);
    return h;
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(plc_critical_section_t));
static_assert(alignof(pthread_mutex_t) <= alignof(plc_critical_section_t));

void cs_init(plc_critical_section_t *cs) { new (cs->storage) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
void cs_enter(plc_critical_section_t *cs) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(cs->storage)); }
void cs_leave(plc_critical_section_t *cs) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(cs->storage)); }
void cs_delete(plc_critical_section_t *cs) { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t *>(cs->storage)); }

int32_t compare_exchange32(int32_t *dst, int32_t exchange, int32_t comparand) {
    // Fully ordered, as InterlockedCompareExchange; the callers name the
    // partners.
    __atomic_compare_exchange_n(dst, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

int32_t last_error() { return error_code; }

void wall_clock_ms(int64_t *seconds, int32_t *milliseconds) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<int64_t>(ts.tv_sec);
    *milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
}

int64_t monotonic_ns() { return posix::now_ns(); }

void request_timer_resolution() {
    // The scan thread applies it when it starts: timer slack is per thread. A
    // thread at default priority otherwise gets 50 us of slack, by which the
    // kernel may defer its timed wake-up to batch it with others, and that
    // would be added to every scan's start. 1 ns is the smallest slack (0
    // means "the default"), so the scan's timed wait expires as exactly as
    // the high-resolution timer allows.
    timer_slack_ns = 1;
}

void set_numeric_locale_c() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace plat
