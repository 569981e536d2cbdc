// The runtime kernel: start and stop, the scan thread and one scan.
//
// startPLC builds everything on the host's thread, then hands the scans to a
// thread of their own that waits on a periodic timer; stopPLC closes the timer,
// which is the stop signal: the scan thread's next wait fails, it runs one
// last scan and ends.
#include <atomic>
#include <climits>
#include <cstdio>

#include "platform/platform.h"
#include "runtime/cell.h"
#include "runtime/kernel.h"
#include "runtime/scan_probe.h"

namespace plc::kernel {
int init_level = 0;
clock_fn wall_clock = PLC_GetTime;
set_timer_fn set_timer = PLC_SetTimer;

int64_t timer_due_time(int64_t next_ns) { return -(next_ns / 100); }

int32_t timer_period_ms(uint64_t period_ns) {
    if (period_ns < 1000000) return 1;
    // The division stays unsigned, where it cannot overflow, and the quotient
    // is narrowed only once it is known to fit: taken as its low 32 bits, a
    // period of 2^32 ms would arm a single expiry and stop the scans.
    const uint64_t ms = period_ns / 1000000;
    return ms <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(ms) : kPeriodTooLong;
}
}  // namespace plc::kernel

using plc::relaxed_load;
using plc::relaxed_store;

extern "C" {

PLC_API uint32_t __tick;
PLC_API IEC_TIME __CURRENT_TIME;
PLC_API char *PLC_ID;
PLC_API plc_handle_t PLC_timer;
PLC_API plc_handle_t PLC_thread;
PLC_API int32_t PLC_shutdown;
PLC_API plc_handle_t debug_sem;
PLC_API plc_handle_t debug_wait_sem;
PLC_API plc_handle_t python_sem;
PLC_API plc_handle_t python_wait_sem;

PLC_API void PLC_GetTime(IEC_TIME *now) {
    int64_t seconds;
    int32_t milliseconds;
    plat::wall_clock_ms(&seconds, &milliseconds);
    now->tv_sec = static_cast<int32_t>(seconds);
    now->tv_nsec = milliseconds * 1000000;
}

PLC_API void PLC_SetTimer(int64_t next, uint64_t period) {
    // A delay under 100 ns (zero and negative ones included) expires at once.
    // A period too long for the timer is refused by the platform layer, so an
    // arming that would stop or distort the scans keeps the previous one.
    const int64_t due = plc::kernel::timer_due_time(next);
    const int32_t period_ms = plc::kernel::timer_period_ms(period);
    plc::probe::notify(plc::probe::ScanEvent::kTimerArmed);
    if (!plat::timer_set(PLC_timer, due, period_ms)) {
        std::printf("SetWaitableTimer failed (%d)\n", static_cast<int>(plat::last_error()));
        std::fflush(stdout);
    }
}

PLC_API int ForceSaveRetainReq(void) { return relaxed_load(PLC_shutdown); }

PLC_API int __init(int argc, char **argv) {
    plc::kernel::init_level = 0;
    if (common_ticktime__ == 0) common_ticktime__ = 1000000;
    config_init__();
    __init_debug();
    plc::kernel::init_level = 1;
    return __init_py_ext(argc, argv);
}

PLC_API void __run(void) {
    uint32_t tick = relaxed_load(__tick) + 1;
    const uint32_t wrap = greatest_tick_count__;
    if (wrap != 0) tick %= wrap;
    relaxed_store(__tick, tick);
    __retrieve_py_ext();
    config_run__(tick);
    __publish_debug();
    __publish_py_ext();
}

PLC_API void __cleanup(void) {
    if (plc::kernel::init_level > 0) __cleanup_py_ext();
    __cleanup_debug();
}

PLC_API void PLC_timer_notify(void) {
    plc::probe::notify(plc::probe::ScanEvent::kScanBegin);
    IEC_TIME now;
    PLC_GetTime(&now);
    plc::store_value(__CURRENT_TIME, now);
    __run();
    plc::probe::notify(plc::probe::ScanEvent::kScanEnd);
}

PLC_API void PlcLoop(void) {
    relaxed_store(PLC_shutdown, 0);
    for (;;) {
        if (plat::wait(PLC_timer, plat::kInfinite) != plat::kWaitOk) relaxed_store(PLC_shutdown, 1);
        PLC_timer_notify();
        if (relaxed_load(PLC_shutdown) != 0) break;
    }
}

static int report(const char *format) {
    std::printf(format, static_cast<int>(plat::last_error()));
    std::fflush(stdout);
    return 1;
}

PLC_API int startPLC(int argc, char **argv) {
    plat::set_numeric_locale_c();

    if (!(debug_sem = plat::semaphore_create(1, 1)))
        return report("startPLC CreateSemaphore debug_sem error: %d\n");
    if (!(debug_wait_sem = plat::semaphore_create(0, 1)))
        return report("startPLC CreateSemaphore debug_wait_sem error: %d\n");
    if (!(python_sem = plat::semaphore_create(1, 1)))
        return report("startPLC CreateSemaphore python_sem error: %d\n");
    if (!(python_wait_sem = plat::semaphore_create(0, 1)))
        return report("startPLC CreateSemaphore python_wait_sem error: %d\n");

    plat::request_timer_resolution();

    if (!(PLC_timer = plat::timer_create())) return report("CreateWaitableTimer failed (%d)\n");

    if (__init(argc, argv) != 0) return 1;

    PLC_SetTimer(static_cast<int64_t>(common_ticktime__), common_ticktime__);

    // A failed thread start is not reported: the host sees no scans and calls
    // stopPLC as usual, whose wait on the null handle fails at once.
    PLC_thread = plat::thread_create(PlcLoop);
    return 0;
}

PLC_API void stopPLC(void) {
    plat::close(PLC_timer);
    plat::wait(PLC_thread, plat::kInfinite);
    __cleanup();
    plat::close(debug_wait_sem);
    plat::close(debug_sem);
    plat::close(python_wait_sem);
    plat::close(python_sem);
    plat::close(PLC_thread);
}

}  // extern "C"
