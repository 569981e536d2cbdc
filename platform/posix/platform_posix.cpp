// POSIX implementation of the platform layer.
//
// Handles are small integers that name a slot of a static object table and the
// slot's generation, so a handle that has been closed is recognised as stale:
// a wait on it fails at once, and closing a handle wakes every wait pending on
// it with a failure. Nothing here is allocated; each object has its own mutex
// and condition variable on CLOCK_MONOTONIC.
#include "platform/platform.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>

namespace plat {
namespace {

enum class Kind : uint8_t { kFree, kSemaphore, kTimer, kThread };

struct Object {
    pthread_mutex_t mu;
    pthread_cond_t cv;
    uint32_t generation;
    Kind kind;
    // Semaphore.
    int32_t count;
    int32_t maximum;
    // Threads blocked in wait() on this semaphore, and units that releases
    // handed to them directly. As on Win32, a release satisfies a blocked
    // wait at once: the unit is that thread's even if the handle is closed
    // before it runs again.
    int32_t waiting;
    int32_t handed;
    // Timer.
    bool armed;
    bool signalled;
    int64_t due_ns;
    int64_t period_ns;
    // Thread.
    pthread_t tid;
    bool finished;
    bool joined;
    void (*fn)();
};

constexpr uint32_t kSlots = 64;
constexpr uint32_t kSlotBits = 8;
static_assert(kSlots < (1u << kSlotBits));

Object table[kSlots];
pthread_mutex_t table_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t table_once = PTHREAD_ONCE_INIT;
thread_local int32_t error_code = 0;

// Win32 error codes keep the kernel's messages comparable across platforms.
constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorNotEnoughMemory = 8;
constexpr int32_t kErrorTooManyPosts = 298;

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

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

handle encode(uint32_t slot, uint32_t generation) {
    uintptr_t v = (static_cast<uintptr_t>(generation) << kSlotBits) | (slot + 1);
    return reinterpret_cast<handle>(v);
}

// Allocates a slot of the given kind; returns its index or -1.
int allocate(Kind kind) {
    pthread_once(&table_once, init_table);
    pthread_mutex_lock(&table_mu);
    int found = -1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        Object &o = table[i];
        pthread_mutex_lock(&o.mu);
        // A slot whose old waiters have not yet left wait() is not reused.
        if (o.kind == Kind::kFree && o.waiting == 0) {
            o.kind = kind;
            found = static_cast<int>(i);
            pthread_mutex_unlock(&o.mu);
            break;
        }
        pthread_mutex_unlock(&o.mu);
    }
    pthread_mutex_unlock(&table_mu);
    if (found < 0) error_code = kErrorNotEnoughMemory;
    return found;
}

// Locks the object a handle names; null (with the error set) when the handle
// is not one of ours or has been closed.
Object *lock(handle h) {
    pthread_once(&table_once, init_table);
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    uint32_t slot = static_cast<uint32_t>(v & ((1u << kSlotBits) - 1));
    if (slot == 0 || slot > kSlots) {
        error_code = kErrorInvalidHandle;
        return nullptr;
    }
    Object &o = table[slot - 1];
    pthread_mutex_lock(&o.mu);
    if (o.kind == Kind::kFree || o.generation != static_cast<uint32_t>(v >> kSlotBits)) {
        pthread_mutex_unlock(&o.mu);
        error_code = kErrorInvalidHandle;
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
    const uint32_t slot = static_cast<uint32_t>(v & ((1u << kSlotBits) - 1)) - 1;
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

handle semaphore_create(int32_t initial, int32_t maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        error_code = 87;  // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    int slot = allocate(Kind::kSemaphore);
    if (slot < 0) return nullptr;
    Object &o = table[slot];
    pthread_mutex_lock(&o.mu);
    o.count = initial;
    o.maximum = maximum;
    handle h = encode(static_cast<uint32_t>(slot), o.generation);
    pthread_mutex_unlock(&o.mu);
    return h;
}

bool semaphore_release(handle h) {
    Object *o = lock(h);
    if (!o) return false;
    bool ok = o->kind == Kind::kSemaphore && o->count < o->maximum;
    if (ok) {
        if (o->waiting > o->handed)
            ++o->handed;
        else
            ++o->count;
    } else {
        error_code = o->kind == Kind::kSemaphore ? kErrorTooManyPosts : kErrorInvalidHandle;
    }
    pthread_mutex_unlock(&o->mu);
    // The wake-up comes after the unlock: a waiter woken while the mutex is
    // still held would only block again on the mutex and need a second
    // wake-up. The condition variable lives in the static table and every
    // waiter re-checks its state under the mutex, so a late or spurious
    // wake-up is harmless.
    if (ok) pthread_cond_broadcast(&o->cv);
    return ok;
}

handle timer_create() {
    int slot = allocate(Kind::kTimer);
    if (slot < 0) return nullptr;
    Object &o = table[slot];
    pthread_mutex_lock(&o.mu);
    o.armed = false;
    o.signalled = false;
    o.due_ns = 0;
    o.period_ns = 0;
    handle h = encode(static_cast<uint32_t>(slot), o.generation);
    pthread_mutex_unlock(&o.mu);
    return h;
}

bool timer_set(handle h, int64_t due_time, int32_t period_ms) {
    Object *o = lock(h);
    if (!o) return false;
    if (o->kind != Kind::kTimer) {
        pthread_mutex_unlock(&o->mu);
        error_code = kErrorInvalidHandle;
        return false;
    }
    int64_t now = now_ns();
    o->due_ns = due_time < 0 ? now + (-due_time) * 100 : now;
    o->period_ns = period_ms > 0 ? static_cast<int64_t>(period_ms) * 1000000 : 0;
    o->armed = true;
    o->signalled = false;
    pthread_cond_broadcast(&o->cv);
    pthread_mutex_unlock(&o->mu);
    return true;
}

int wait(handle h, uint32_t timeout_ms) {
    Object *o = lock(h);
    if (!o) return kWaitFailed;
    const uint32_t generation = o->generation;
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    int result = kWaitFailed;
    const bool semaphore = o->kind == Kind::kSemaphore;
    if (semaphore) ++o->waiting;
    for (;;) {
        if (semaphore && o->handed > 0) {
            --o->handed;
            result = kWaitOk;
            break;
        }
        if (!still_valid(*o, generation)) {
            error_code = kErrorInvalidHandle;
            result = kWaitFailed;
            break;
        }
        int64_t wake = deadline;
        if (o->kind == Kind::kSemaphore) {
            if (o->count > 0) {
                --o->count;
                result = kWaitOk;
                break;
            }
        } else if (o->kind == Kind::kThread) {
            if (o->finished) {
                // The thread has left the module's code except for its last
                // return; joining it makes the wait return only once it is gone,
                // so a host may unload the module right after stopPLC. The
                // thread no longer needs the lock, so it is safe to hold it here.
                if (!o->joined) {
                    pthread_join(o->tid, nullptr);
                    o->joined = true;
                }
                result = kWaitOk;
                break;
            }
        } else {  // timer
            if (o->signalled) {
                o->signalled = false;
                result = kWaitOk;
                break;
            }
            if (o->armed) {
                int64_t now = now_ns();
                if (now >= o->due_ns) {
                    // Expiries that passed while nobody waited count as one.
                    if (o->period_ns > 0)
                        o->due_ns += o->period_ns * ((now - o->due_ns) / o->period_ns + 1);
                    else
                        o->armed = false;
                    result = kWaitOk;
                    break;
                }
                if (o->due_ns < wake) wake = o->due_ns;
            }
        }
        if (timeout_ms == 0 || (wake == deadline && now_ns() >= deadline)) {
            result = kWaitTimeout;
            break;
        }
        if (wake == INT64_MAX) {
            pthread_cond_wait(&o->cv, &o->mu);
        } else {
            timespec ts = to_timespec(wake);
            pthread_cond_timedwait(&o->cv, &o->mu, &ts);
        }
    }
    if (semaphore) --o->waiting;
    pthread_mutex_unlock(&o->mu);
    return result;
}

bool close(handle h) {
    Object *o = lock(h);
    if (!o) return false;
    if (o->kind == Kind::kThread && !o->joined) pthread_detach(o->tid);
    // A new generation makes the handle stale; the broadcast makes every wait
    // pending on it see that and fail, unless a release already satisfied it.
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
        error_code = rc;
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

int64_t monotonic_ns() { return now_ns(); }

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
