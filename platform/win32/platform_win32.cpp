// Win32 implementation of the platform layer: the lock-free semaphores of
// semaphore_slots.h, and thin wrappers over the kernel objects and runtime
// calls that the module's timer, thread and clock rely on.
#include "platform/platform.h"

#include <windows.h>
#include <climits>
#include <clocale>
#include <mmsystem.h>
#include <sys/timeb.h>

#include "platform/semaphore_slots.h"

namespace plat {
namespace {

// A host thread that blocks on a semaphore sleeps on its slot's kernel
// semaphore, which counts wake-ups: a release or a close that finds waiters
// adds one for each, so none is lost between a waiter's look at the word and
// its sleep. A surplus wake-up only makes a later waiter look once more.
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
    static void set_error(int32_t code) { SetLastError(static_cast<DWORD>(code)); }
};

// The timers this layer created, with what close() needs to know about them.
//
// Win32 leaves a wait on a handle that another thread closes undefined (in
// practice it goes on waiting), and a closed handle's value is soon reused by
// a new object. The module relies on two things Win32 does not give: closing
// a handle ends the waits pending on it with a failure, and a later wait on
// the closed handle fails rather than waiting on whatever object now has that
// value. So close() wakes every pending wait (one at a time, each woken waiter
// passing the wake-up on) and the last of them closes the handle; the entry
// then stays as a tombstone that makes later waits fail. A unit released
// before the close still satisfies its waiter (the stop wakes a host waiting
// for a snapshot and closes the semaphore right after): only the wake-ups
// that close() itself caused turn into failures.
enum class State : uint8_t { kFree, kOpen, kClosing, kClosed };

struct Entry {
    HANDLE handle;
    State state;
    int32_t waiters;
    int32_t close_wakes;
    uint32_t closed_seq;
};
constexpr int kMaxEntries = 64;
Entry entries[kMaxEntries];
uint32_t closed_counter;
CRITICAL_SECTION entries_cs;
INIT_ONCE entries_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_entries(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&entries_cs);
    return TRUE;
}

void lock_entries() {
    InitOnceExecuteOnce(&entries_once, init_entries, nullptr, nullptr);
    EnterCriticalSection(&entries_cs);
}

void unlock_entries() { LeaveCriticalSection(&entries_cs); }

Entry *find_entry(HANDLE h) {
    if (!h) return nullptr;
    for (auto &e : entries)
        if (e.state != State::kFree && e.handle == h) return &e;
    return nullptr;
}

// Registers a new object; a tombstone of the same handle value, a free entry
// or the oldest tombstone makes room. Without room the object works as a plain
// handle.
void register_object(HANDLE h) {
    lock_entries();
    Entry *slot = find_entry(h);
    if (!slot) {
        for (auto &e : entries) {
            if (e.state == State::kFree) {
                slot = &e;
                break;
            }
        }
    }
    if (!slot) {
        for (auto &e : entries) {
            if (e.state == State::kClosed && (!slot || e.closed_seq < slot->closed_seq)) slot = &e;
        }
    }
    if (slot) *slot = {h, State::kOpen, 0, 0, 0};
    unlock_entries();
}

void forget_tombstone(HANDLE h) {
    lock_entries();
    if (Entry *e = find_entry(h); e && e->state == State::kClosed) e->state = State::kFree;
    unlock_entries();
}

// Wakes one pending waiter on behalf of close(); called with the lock held.
void wake_one_for_close(Entry &e) {
    ++e.close_wakes;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    if (!SetWaitableTimer(e.handle, &now, 0, nullptr, nullptr, FALSE)) --e.close_wakes;
}

void close_for_real(Entry &e) {
    CloseHandle(e.handle);
    e.state = State::kClosed;
    e.closed_seq = ++closed_counter;
}

bool is_open(HANDLE h) {
    lock_entries();
    const Entry *e = find_entry(h);
    const bool open = !e || e->state == State::kOpen;
    unlock_entries();
    if (!open) SetLastError(ERROR_INVALID_HANDLE);
    return open;
}

DWORD WINAPI thread_trampoline(LPVOID arg) {
    reinterpret_cast<void (*)()>(arg)();
    return 0;
}

}  // namespace

handle semaphore_create(int32_t initial, int32_t maximum) {
    if (!InitOnceExecuteOnce(&wake_once, create_wake_objects, nullptr, nullptr)) return nullptr;
    return semaphores::create<KernelWake>(initial, maximum);
}

bool semaphore_release(handle h) { return semaphores::release<KernelWake>(h); }

handle timer_create() {
    // Unnamed: a named timer would be shared by every module in the session.
    HANDLE h = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    if (h) register_object(h);
    return h;
}

bool timer_set(handle h, int64_t due_time, int32_t period_ms) {
    if (!is_open(h)) return false;
    // SetWaitableTimer refuses a negative period; wine accepts one and arms a
    // single expiry, so the refusal is made here for every Win32 host alike.
    if (period_ms < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = due_time;
    return SetWaitableTimer(h, &due, period_ms, nullptr, nullptr, FALSE) != 0;
}

int wait(handle h, uint32_t timeout_ms) {
    if (semaphores::is_semaphore(h)) return semaphores::wait<KernelWake>(h, timeout_ms);
    lock_entries();
    Entry *e = find_entry(h);
    if (e && e->state != State::kOpen) {
        unlock_entries();
        SetLastError(ERROR_INVALID_HANDLE);
        return kWaitFailed;
    }
    if (e) ++e->waiters;
    unlock_entries();

    DWORD r = WaitForSingleObject(h, timeout_ms == kInfinite ? INFINITE : timeout_ms);

    if (e) {
        // An entry with waiters is never reused, so e still describes h.
        lock_entries();
        --e->waiters;
        if (e->state == State::kClosing) {
            if (r == WAIT_OBJECT_0 && e->close_wakes > 0) {
                // The waiter was woken either by close() or by an expiry just
                // before the close, in which case close()'s own wake-up is
                // still pending and is taken back here. Nothing can arm the
                // timer in between: it is closing and the lock is held.
                --e->close_wakes;
                if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
                    r = WAIT_FAILED;
                    SetLastError(ERROR_INVALID_HANDLE);
                }
            }
            if (e->waiters > 0)
                wake_one_for_close(*e);
            else
                close_for_real(*e);
        }
        unlock_entries();
    }
    if (r == WAIT_OBJECT_0) return kWaitOk;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

bool close(handle h) {
    if (semaphores::is_semaphore(h)) return semaphores::close<KernelWake>(h);
    lock_entries();
    Entry *e = find_entry(h);
    if (!e) {
        unlock_entries();
        return CloseHandle(h) != 0;
    }
    if (e->state != State::kOpen) {
        unlock_entries();
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (e->waiters == 0) {
        close_for_real(*e);
    } else {
        e->state = State::kClosing;
        wake_one_for_close(*e);
    }
    unlock_entries();
    return true;
}

handle thread_create(void (*fn)()) {
    HANDLE h = CreateThread(nullptr, 0, thread_trampoline, reinterpret_cast<LPVOID>(fn), 0, nullptr);
    // A thread handle is a plain handle; a tombstone left by a closed object
    // whose handle value the thread now has must not make its waits fail.
    if (h) forget_tombstone(h);
    return h;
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
