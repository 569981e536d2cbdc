// Win32 implementation of the platform layer: thin wrappers over the kernel
// objects and runtime calls that the module's scan and host calls rely on.
#include "platform/platform.h"

#include <windows.h>
#include <clocale>
#include <mmsystem.h>
#include <sys/timeb.h>

namespace plat {
namespace {

// The timers this layer created. Win32 leaves a wait on a handle that another
// thread closes undefined, and a closed handle value is soon reused by a new
// object, so a timer is not closed at once: close() marks it and makes it
// expire immediately, which ends a pending wait; the next wait on it sees the
// mark, closes the handle for real and fails. The scan thread, the only
// waiter, therefore always ends on a failed wait, never on a reused handle.
struct TimerEntry {
    HANDLE handle;
    bool closing;
};
constexpr int kMaxTimers = 16;
TimerEntry timers[kMaxTimers];
CRITICAL_SECTION timers_cs;
INIT_ONCE timers_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_timers(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&timers_cs);
    return TRUE;
}

void lock_timers() {
    InitOnceExecuteOnce(&timers_once, init_timers, nullptr, nullptr);
    EnterCriticalSection(&timers_cs);
}

void unlock_timers() { LeaveCriticalSection(&timers_cs); }

TimerEntry *find_timer(HANDLE h) {
    for (auto &t : timers)
        if (h && t.handle == h) return &t;
    return nullptr;
}

DWORD WINAPI thread_trampoline(LPVOID arg) {
    reinterpret_cast<void (*)()>(arg)();
    return 0;
}

}  // namespace

handle semaphore_create(int32_t initial, int32_t maximum) {
    return CreateSemaphoreA(nullptr, initial, maximum, nullptr);
}

bool semaphore_release(handle h) { return ReleaseSemaphore(h, 1, nullptr) != 0; }

handle timer_create() {
    // Unnamed: a named timer would be shared by every module in the session.
    HANDLE h = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    if (h) {
        lock_timers();
        for (auto &t : timers) {
            if (!t.handle) {
                t = {h, false};
                break;
            }
        }
        unlock_timers();
    }
    return h;
}

bool timer_set(handle h, int64_t due_time, int32_t period_ms) {
    // A timer that close() has marked is closed as far as callers can tell.
    lock_timers();
    const TimerEntry *t = find_timer(h);
    const bool closing = t && t->closing;
    unlock_timers();
    if (closing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = due_time;
    return SetWaitableTimer(h, &due, period_ms, nullptr, nullptr, FALSE) != 0;
}

int wait(handle h, uint32_t timeout_ms) {
    lock_timers();
    TimerEntry *t = find_timer(h);
    if (t && t->closing) {
        t->handle = nullptr;
        CloseHandle(h);
        unlock_timers();
        SetLastError(ERROR_INVALID_HANDLE);
        return kWaitFailed;
    }
    unlock_timers();
    DWORD r = WaitForSingleObject(h, timeout_ms == kInfinite ? INFINITE : timeout_ms);
    if (r == WAIT_OBJECT_0) return kWaitOk;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

bool close(handle h) {
    lock_timers();
    TimerEntry *t = find_timer(h);
    if (t && !t->closing) {
        t->closing = true;
        LARGE_INTEGER now;
        now.QuadPart = 0;
        SetWaitableTimer(h, &now, 0, nullptr, nullptr, FALSE);
        unlock_timers();
        return true;
    }
    unlock_timers();
    if (t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return CloseHandle(h) != 0;
}

handle thread_create(void (*fn)()) {
    return CreateThread(nullptr, 0, thread_trampoline, reinterpret_cast<LPVOID>(fn), 0, nullptr);
}

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(plc_critical_section_t));
static_assert(alignof(CRITICAL_SECTION) <= alignof(plc_critical_section_t));

void cs_init(plc_critical_section_t *cs) { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(cs->storage)); }
void cs_enter(plc_critical_section_t *cs) { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(cs->storage)); }
void cs_leave(plc_critical_section_t *cs) { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(cs->storage)); }
void cs_delete(plc_critical_section_t *cs) { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(cs->storage)); }

int32_t compare_exchange32(int32_t *dst, int32_t exchange, int32_t comparand) {
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(dst), exchange, comparand);
}

int32_t last_error() { return static_cast<int32_t>(GetLastError()); }

void wall_clock_ms(int64_t *seconds, int32_t *milliseconds) {
    struct _timeb tb;
    _ftime(&tb);
    *seconds = static_cast<int64_t>(tb.time);
    *milliseconds = tb.millitm;
}

int64_t monotonic_ns() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<int64_t>(static_cast<long double>(c.QuadPart) * 1e9L / freq.QuadPart);
}

void request_timer_resolution() { timeBeginPeriod(1); }

void set_numeric_locale_c() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace plat
