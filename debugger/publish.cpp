// Debug and retain publication: after every scan one pass over the descriptor
// table fills the host's trace snapshot, writes forced outputs back and hands
// retained values to the retain store; at start a like pass restores them.
//
// The snapshot buffer is handed over through buffer_state alone, changed only
// by compare-and-exchange: the scan writes the buffer and its cursor only
// after turning free into busy, and the host reads them only between the
// wake-up of GetDebugData and its FreeDebugData. The scan never waits: the
// debug section is only tried and the buffer only compared-and-exchanged.
#include <atomic>

#include "debugger/descriptor.h"
#include "runtime/cell.h"

extern "C" {
PLC_API uint8_t debug_buffer[PLC_DEBUG_BUFFER_SIZE];
}

namespace {

using namespace plc;

uint8_t *const kBufferStart = debug_buffer;
uint8_t *const kBufferEnd = debug_buffer + PLC_DEBUG_BUFFER_SIZE;

// Next free byte of debug_buffer. The scan moves it while it owns the buffer;
// the host reads it once a snapshot has been handed over, and the stopping
// thread resets it, so every access is atomic.
uint8_t *buffer_cursor = debug_buffer;
// The snapshot buffer's two states. Busy: the buffer holds a snapshot that the
// host has not given back with FreeDebugData.
constexpr int32_t kBufferFree = 0;
constexpr int32_t kBufferBusy = 1;
int32_t buffer_state = kBufferFree;
// Offset of the next retained value within the retain file's values area.
uint32_t retain_offset = 0;
// Set once a traced value no longer fits whole in the snapshot. The snapshot
// then ends with the value before it, so the host always receives whole
// values in index order.
bool snapshot_full = false;

uint8_t *cursor() { return std::atomic_ref<uint8_t *>(buffer_cursor).load(std::memory_order_relaxed); }
void set_cursor(uint8_t *p) { std::atomic_ref<uint8_t *>(buffer_cursor).store(p, std::memory_order_relaxed); }

constexpr uint8_t kForcedOutput = kForced | kOutput;

// One table entry as the passes need it: where its value lives, the value a
// host sees (the forced one while it is forced), and its flags.
struct Entry {
    void *location = nullptr;
    void *shown = nullptr;
    uint8_t flags = 0;
};
Entry unpack(dbgvardsc_t *dsc) {
    Entry e;
    char raw_flags = 0;
    e.shown = UnpackVar(dsc, &e.location, &raw_flags);
    e.flags = static_cast<uint8_t>(raw_flags);
    return e;
}

constexpr char kRetainInvalid[] = "RETAIN memory invalid - defaults used";
static_assert(sizeof kRetainInvalid == 38, "the message is logged with its terminating zero");

// Number of bytes a traced value takes in the snapshot: its type's size, or
// for a STRING its length byte and that many characters. A length byte above
// the largest length (a host can force one) counts as the largest length.
uint32_t traced_size(uint32_t code, const void *shown, uint8_t *string_length) {
    if (!is_string(code)) return type_size(code);
    uint8_t len = std::atomic_ref<uint8_t>(*static_cast<uint8_t *>(const_cast<void *>(shown)))
                      .load(std::memory_order_relaxed);
    if (len > kStringMaxLength) len = kStringMaxLength;
    *string_length = len;
    return len + 1u;
}

void retain_value(void *location, uint32_t size) {
    Retain(retain_offset, size, location);
    retain_offset += size;
}

}  // namespace

extern "C" {

PLC_API void DebugIterator(dbgvardsc_t *dsc) {
    const Entry e = unpack(dsc);
    if (!(e.flags & (kTraced | kRetained))) return;

    if (e.flags & kTraced) {
        uint8_t string_length = 0;
        const uint32_t n = traced_size(dsc->type, e.shown, &string_length);
        uint8_t *cur = cursor();
        if (!snapshot_full && n <= static_cast<uint32_t>(kBufferEnd - cur)) {
            atomic_copy_from(cur, e.shown, n);
            // The snapshot carries the length that was copied, so the host
            // splits it as the pass did.
            if (is_string(dsc->type)) cur[0] = string_length;
            set_cursor(cur + n);
        } else {
            snapshot_full = true;
        }
        if ((e.flags & kForcedOutput) == kForcedOutput) atomic_copy(e.location, e.shown, n);
    }
    if (e.flags & kRetained) retain_value(e.location, type_size(dsc->type));
}

PLC_API void RetainIterator(dbgvardsc_t *dsc) {
    const Entry e = unpack(dsc);
    if (!(e.flags & (kTraced | kRetained))) return;
    const uint32_t size = type_size(dsc->type);
    if ((e.flags & kTraced) && (e.flags & kForcedOutput) == kForcedOutput) atomic_copy(e.location, e.shown, size);
    if (e.flags & kRetained) retain_value(e.location, size);
}

PLC_API void RemindIterator(dbgvardsc_t *dsc) {
    const Entry e = unpack(dsc);
    if (!(e.flags & kRetained)) return;
    const uint32_t size = type_size(dsc->type);
    Remind(retain_offset, size, e.location);
    retain_offset += size;
}

PLC_API int __init_debug(void) {
    set_cursor(kBufferStart);
    std::atomic_ref<int32_t>(buffer_state).store(kBufferFree, std::memory_order_relaxed);
    retain_offset = 0;
    InitRetain();
    if (CheckRetainBuffer()) {
        __for_each_variable_do(RemindIterator);
        EndRetainRestore();
    } else {
        LogMessage(1, kRetainInvalid, sizeof kRetainInvalid);
    }
    retain_offset = 0;
    return 0;
}

PLC_API void __publish_debug(void) {
    retain_offset = 0;
    InValidateRetainBuffer();
    if (!TryEnterDebugSection()) {
        __for_each_variable_do(RetainIterator);
    } else {
        // [read:F] Pairs with FreeDebugData's [publish:F]: the snapshot is
        // rewritten only after the host has read the one before it and let
        // it go.
        if (AtomicCompareExchange(&buffer_state, kBufferFree, kBufferBusy) == kBufferFree) {
            set_cursor(kBufferStart);
            snapshot_full = false;
            __for_each_variable_do(DebugIterator);
            InitiateDebugTransfer();
        } else {
            __for_each_variable_do(RetainIterator);
        }
        LeaveDebugSection();
    }
    ValidateRetainBuffer();
}

PLC_API void __cleanup_debug(void) {
    set_cursor(kBufferStart);
    InitiateDebugTransfer();
    CleanupRetain();
}

PLC_API void __retrieve_debug(void) {}

PLC_API int GetDebugData(uint32_t *tick, uint32_t *size, void **buffer) {
    if (WaitDebugData(tick)) return 1;
    *size = static_cast<uint32_t>(cursor() - kBufferStart);
    *buffer = kBufferStart;
    return 0;
}

// [publish:F] Pairs with the scan's [read:F]; after the host's reads of the
// snapshot. (The snapshot reaches the host through debug_wait_sem.)
PLC_API int FreeDebugData(void) { return AtomicCompareExchange(&buffer_state, kBufferBusy, kBufferFree); }

}  // extern "C"
