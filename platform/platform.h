// The small platform layer under the runtime kernel. The kernel reads the same
// on every platform; this header is the whole of what it asks of the system,
// and platform/win32 and platform/posix are its two implementations. No other
// part of the module includes an operating-system header.
#pragma once

#include <cstdint>

#include "velmora_plc.h"

namespace plat {

using handle = plc_handle_t;

// Result of wait(): 0 means the object was taken (or the thread ended); any
// other value is a failed wait, as with WaitForSingleObject.
inline constexpr int kWaitOk = 0;
inline constexpr int kWaitTimeout = 0x102;
inline constexpr int kWaitFailed = -1;

// Unnamed counting semaphore with a maximum. A release that would raise the
// count above the maximum fails and leaves the count unchanged. Null on failure.
//
// A unit released while threads are blocked in wait() goes to a blocked
// thread and never to a poll (a wait with time-out 0). Which blocked thread
// gets it is not promised: it is whichever looks first, and that may be one
// that began to wait after the release, where a Win32 semaphore would give it
// to a thread that was already waiting. Nothing in the module depends on
// that order; a caller that needs one among several waiting threads keeps it
// itself.
handle semaphore_create(int32_t initial, int32_t maximum);
// Releases one unit; returns false when the release failed (above the maximum,
// or a closed handle).
bool semaphore_release(handle h);

// Auto-reset periodic timer: each expiry releases one wait; expiries that occur
// while it is already signalled are not counted. Null on failure.
handle timer_create();
// Arms the timer. due_time follows the Win32 convention: a negative value is a
// delay relative to now in 100 ns units; 0 or a positive value (an absolute
// time long past) makes the first expiry immediate. Then the timer expires
// every period_ms milliseconds (0: a single expiry). Returns false on failure.
bool timer_set(handle h, int64_t due_time, int32_t period_ms);

// Waits for a semaphore, a timer or a thread. timeout_ms 0 polls; kInfinite
// blocks without limit. A wait on a closed handle fails, and closing a handle
// makes a wait that is pending on it fail as well.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
int wait(handle h, uint32_t timeout_ms);

// Closes any handle of this layer.
bool close(handle h);

// Starts a thread running fn at once with the default stack size. Null on
// failure. A thread handle is waited on with wait() and closed with close().
handle thread_create(void (*fn)());

// Critical section over the storage exported as Atomic64CS.
void cs_init(plc_critical_section_t *cs);
void cs_enter(plc_critical_section_t *cs);
void cs_leave(plc_critical_section_t *cs);
void cs_delete(plc_critical_section_t *cs);

// Locked, fully ordered 32-bit compare-and-exchange: stores exchange when *dst
// equals comparand; returns the value found.
int32_t compare_exchange32(int32_t *dst, int32_t exchange, int32_t comparand);

// Files of the retain store. A file handle is opaque and null on failure.
// kRead opens an existing file for reading; kCreate creates the file, or
// truncates it, for writing from its start.
using file = struct file_tag *;
enum class file_mode {
    kRead,
    kCreate
};
file file_open(const char *name, file_mode mode);
// Reads up to n bytes at offset; returns the number read (0 at the end of the
// file) or -1 on a read error.
int32_t file_read(file f, uint32_t offset, void *data, uint32_t n);
// Appends n bytes; returns the number written, which is n unless it failed.
int32_t file_write(file f, const void *data, uint32_t n);
// Brings the file's data and size to the disk before it returns.
bool file_sync(file f);
bool file_close(file f);
// Renames from to to, replacing to if it exists; on Win32 the rename reaches
// the disk before it returns.
bool file_rename(const char *from, const char *to);
// Brings the entries of the directory that holds name (its creations and
// renames) to the disk. Win32 has nothing to do: its renames write through
// and a file's flush records its own entry.
bool directory_sync(const char *name);

// The platform's error code of the last failed call on this thread.
int32_t last_error();

// Wall clock with millisecond resolution: seconds since 1970-01-01 UTC and
// milliseconds within the second.
void wall_clock_ms(int64_t *seconds, int32_t *milliseconds);

// Monotonic clock in nanoseconds, for tools and measurements.
int64_t monotonic_ns();

// Requests a 1 ms timer resolution for the module's scan timing (the system
// timer resolution on Windows, the scan thread's timer slack on POSIX).
void request_timer_resolution();

// Sets the C runtime's numeric locale category to "C".
void set_numeric_locale_c();

}  // namespace plat
