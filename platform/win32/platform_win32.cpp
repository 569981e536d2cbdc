// Win32 implementation of the platform layer: the lock-free semaphores of
// semaphore_slots.h, the timers of timers_win32.cpp, and thin wrappers over
// the kernel objects and runtime calls that the module's thread and clock rely
// on.
#include "platform/platform.h"

#include <windows.h>
#include <climits>
#include <clocale>
#include <mmsystem.h>
#include <sys/timeb.h>

#include "platform/errors.h"
#include "platform/semaphore_slots.h"
#include "platform/timer_handles.h"

namespace plat {
namespace {

// A host thread that blocks on a semaphore sleeps on its slot's kernel
// semaphore, which counts wake-ups: a release or a close that finds waiters
// adds one for each, so none is lost between a waiter's look at the word and
// its sleep. Some are never taken: a waiter that finds its unit handed before
// it sleeps leaves the release's wake-up behind, and a close wakes waiters
// that a release has woken already. Such a surplus makes a later waiter look
// once more for each, so it is dropped when a new semaphore takes the slot;
// within one semaphore's life it is no more than its hand-offs and its close.
// (WaitOnAddress would keep no surplus, but it needs Windows 8.) A wake-up
// that a release or close of the slot's earlier semaphore posts late, having
// been preempted after its exchange, can still arrive after the drop, and
// costs one more look.
HANDLE wake_objects[semaphores::kSlots];
INIT_ONCE wake_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK create_wake_objects(PINIT_ONCE, PVOID, PVOID *) {
    for (HANDLE &h : wake_objects) {
        h = CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr);
        if (!h) return FALSE;
    }
    return TRUE;
}

struct KernelWake {
    static void park(uint32_t slot, uint32_t *, uint32_t, uint32_t timeout_ms) {
        WaitForSingleObject(wake_objects[slot], timeout_ms == kInfinite ? INFINITE : timeout_ms);
    }
    static void unpark(uint32_t slot, uint32_t *, uint32_t count) {
        ReleaseSemaphore(wake_objects[slot], count > LONG_MAX ? LONG_MAX : static_cast<LONG>(count), nullptr);
    }
    static void quieten(uint32_t slot) {
        while (WaitForSingleObject(wake_objects[slot], 0) == WAIT_OBJECT_0) {
        }
    }
};

static_assert(errors::kInvalidHandle == ERROR_INVALID_HANDLE && errors::kNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
              errors::kInvalidParameter == ERROR_INVALID_PARAMETER && errors::kTooManyPosts == ERROR_TOO_MANY_POSTS);

DWORD WINAPI thread_trampoline(LPVOID arg) {
    reinterpret_cast<void (*)()>(arg)();
    return 0;
}

}  // namespace

void set_last_error(int32_t code) { SetLastError(static_cast<DWORD>(code)); }

handle semaphore_create(int32_t initial, int32_t maximum) {
    if (!InitOnceExecuteOnce(&wake_once, create_wake_objects, nullptr, nullptr)) return nullptr;
    return semaphores::create<KernelWake>(initial, maximum);
}

bool semaphore_release(handle h) { return semaphores::release<KernelWake>(h); }

handle timer_create() { return timers::create(); }

bool timer_set(handle h, int64_t due_time, int32_t period_ms) { return timers::set(h, due_time, period_ms); }

int wait(handle h, uint32_t timeout_ms) {
    if (semaphores::is_semaphore(h)) return semaphores::wait<KernelWake>(h, timeout_ms);
    if (timers::is_timer(h)) return timers::wait(h, timeout_ms);
    const DWORD r = WaitForSingleObject(h, timeout_ms == kInfinite ? INFINITE : timeout_ms);
    if (r == WAIT_OBJECT_0) return kWaitOk;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

bool close(handle h) {
    if (semaphores::is_semaphore(h)) return semaphores::close<KernelWake>(h);
    if (timers::is_timer(h)) return timers::close(h);
    return CloseHandle(h) != 0;
}

handle thread_create(void (*fn)()) {
    // A thread handle is a plain kernel handle: only host threads wait on it.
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
