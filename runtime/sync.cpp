// The primitives through which the scan thread and the host's threads meet.
// On the scan side every semaphore is only polled or released, so host
// activity can make a scan skip its snapshot or its Python exchange but never
// delays it; host threads block until the scan lets them in or wakes them.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "runtime/cell.h"

using plc::relaxed_load;
using plc::relaxed_store;

namespace {
// __tick of the scan that handed over the last snapshot.
uint32_t debug_tick;
}  // namespace

extern "C" {

PLC_API IEC_BOOL __DEBUG;

PLC_API int TryEnterDebugSection(void) {
    if (plat::wait(debug_sem, 0) != plat::kWaitOk) return 0;
    // __DEBUG is only written while debug_sem is held, so reading it here,
    // with the semaphore taken, sees the host's last switch.
    if (relaxed_load(__DEBUG)) return 1;
    plat::semaphore_release(debug_sem);
    return 0;
}

PLC_API void LeaveDebugSection(void) { plat::semaphore_release(debug_sem); }

PLC_API void InitiateDebugTransfer(void) {
    relaxed_store(debug_tick, relaxed_load(__tick));
    plat::semaphore_release(debug_wait_sem);
}

PLC_API int WaitDebugData(uint32_t *tick) {
    const int r = plat::wait(debug_wait_sem, plat::kInfinite);
    *tick = relaxed_load(debug_tick);
    return r == plat::kWaitOk ? 0 : 1;
}

PLC_API int suspendDebug(int disable) {
    plat::wait(debug_sem, plat::kInfinite);
    relaxed_store(__DEBUG, static_cast<IEC_BOOL>(disable == 0));
    if (disable) plat::semaphore_release(debug_sem);
    return 0;
}

PLC_API void resumeDebug(void) {
    relaxed_store(__DEBUG, static_cast<IEC_BOOL>(1));
    plat::semaphore_release(debug_sem);
}

PLC_API int TryLockPython(void) { return plat::wait(python_sem, 0) == plat::kWaitOk ? 1 : 0; }

PLC_API void LockPython(void) { plat::wait(python_sem, plat::kInfinite); }

PLC_API void UnLockPython(void) { plat::semaphore_release(python_sem); }

PLC_API int WaitPythonCommands(void) { return plat::wait(python_wait_sem, plat::kInfinite); }

PLC_API void UnBlockPythonCommands(void) { plat::semaphore_release(python_wait_sem); }

// Both exchanges are fully ordered; their callers name the partners
// ([publish:F] and [read:F] of the debugger's buffer state; the log's
// reservations, each of which reads the cursor that the one before it wrote).
PLC_API int32_t AtomicCompareExchange(int32_t *atomicvar, int32_t compared, int32_t exchange) {
    return plat::compare_exchange32(atomicvar, exchange, compared);
}

PLC_API int64_t AtomicCompareExchange64(int64_t *atomicvar, int64_t compared, int64_t exchange) {
    // An aligned variable is compared and exchanged by one locked 64-bit
    // instruction (cmpxchg8b on 32-bit x86): indivisible with respect to every
    // other call, as the log's reservations need, and without a lock that a
    // preempted host thread could hold while the scan thread waits to log.
    // A variable the hardware cannot exchange in one access falls back to
    // Atomic64CS, which serialises all such calls.
    static_assert(std::atomic_ref<int64_t>::is_always_lock_free);
    if (reinterpret_cast<uintptr_t>(atomicvar) % std::atomic_ref<int64_t>::required_alignment == 0) {
        std::atomic_ref<int64_t>(*atomicvar).compare_exchange_strong(compared, exchange);
        return compared;
    }
    plat::cs_enter(&Atomic64CS);
    int64_t found;
    std::memcpy(&found, atomicvar, sizeof found);
    if (found == compared) std::memcpy(atomicvar, &exchange, sizeof exchange);
    plat::cs_leave(&Atomic64CS);
    return found;
}

}  // extern "C"
