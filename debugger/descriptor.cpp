// Access to the variables of the descriptor table: the one operation through
// which every pass reads a variable, the table walk, and the host's calls that
// mark variables for tracing and forcing.
//
// A descriptor's cell pointer designates either a value cell (the value, then
// its flags byte) or a pointer-cell record (location, flags, forced value).
// Each access dispatches once on the type code to the C++ type of the value,
// so every cell is reached through its own record type and every byte of it
// through the atomic helpers of runtime/cell.h.
#include "debugger/descriptor.h"

#include <atomic>
#include <cstddef>

#include "runtime/cell.h"

namespace plc {
namespace {

// Calls fn.template operator()<T>() with the value type of a valid code.
// DATE, TOD and DT share one C type, but each keeps a case of its own so that
// the switch lists the type codes as the descriptor table has them.
template <class Fn>
decltype(auto) with_type(uint32_t code, Fn &&fn) {
    // NOLINTBEGIN(bugprone-branch-clone)
    switch (code % 20) {
        case kREAL: return fn.template operator()<IEC_REAL>();
        case kLREAL: return fn.template operator()<IEC_LREAL>();
        case kSINT: return fn.template operator()<IEC_SINT>();
        case kINT: return fn.template operator()<IEC_INT>();
        case kDINT: return fn.template operator()<IEC_DINT>();
        case kLINT: return fn.template operator()<IEC_LINT>();
        case kUSINT: return fn.template operator()<IEC_USINT>();
        case kUINT: return fn.template operator()<IEC_UINT>();
        case kUDINT: return fn.template operator()<IEC_UDINT>();
        case kULINT: return fn.template operator()<IEC_ULINT>();
        case kTIME: return fn.template operator()<IEC_TIME>();
        case kBYTE: return fn.template operator()<IEC_BYTE>();
        case kWORD: return fn.template operator()<IEC_WORD>();
        case kDWORD: return fn.template operator()<IEC_DWORD>();
        case kLWORD: return fn.template operator()<IEC_LWORD>();
        case kBOOL: return fn.template operator()<IEC_BOOL>();
        case kSTRING: return fn.template operator()<IEC_STRING>();
        case kDATE: return fn.template operator()<IEC_DATE>();
        case kTOD: return fn.template operator()<IEC_TOD>();
        default: return fn.template operator()<IEC_DT>();
    }
    // NOLINTEND(bugprone-branch-clone)
}

bool is_value_cell(uint32_t code) { return code < kPointerCellBase; }
bool is_output_pointer_cell(uint32_t code) { return code >= kOutputPointerCellBase && code < kEmptyEntry; }

template <class T>
T *load_location(PointerCell<T> &rec) {
    return std::atomic_ref<T *>(rec.location).load(std::memory_order_relaxed);
}

// The flags byte that registration and reset change: the value cell's own, or
// the pointer-cell record's.
uint8_t *flags_byte(const dbgvardsc_t &dsc) {
    return with_type(dsc.type, [&]<class T>() -> uint8_t * {
        if (is_value_cell(dsc.type)) return &static_cast<Cell<T> *>(dsc.ptr)->flags;
        return &static_cast<PointerCell<T> *>(dsc.ptr)->flags;
    });
}

uint32_t retain_size_sum = 0;

}  // namespace

namespace debugger {

const dbgvardsc_t *table = dbgvardsc;
uint32_t table_size = PLC_DEBUG_VARIABLE_COUNT;

size_t forced_value_offset(uint32_t code) {
    if (code >= kEmptyEntry) return 0;
    return with_type(code, []<class T>() -> size_t { return offsetof(PointerCell<T>, forced); });
}

}  // namespace debugger
}  // namespace plc

using namespace plc;

extern "C" {

PLC_API void *UnpackVar(dbgvardsc_t *dsc, void **real_value_p, char *flags) {
    *flags = 0;
    const uint32_t code = dsc->type;
    if (code >= kEmptyEntry) return *real_value_p;
    return with_type(code, [&]<class T>() -> void * {
        if (is_value_cell(code)) {
            auto *cell = static_cast<Cell<T> *>(dsc->ptr);
            *flags = static_cast<char>(flags_of(*cell));
            *real_value_p = &cell->value;
            return &cell->value;
        }
        auto *rec = static_cast<PointerCell<T> *>(dsc->ptr);
        uint8_t f = flags_of(*rec);
        if (is_output_pointer_cell(code)) f |= kOutput;
        *flags = static_cast<char>(f);
        T *location = load_location(*rec);
        *real_value_p = location;
        if (f & kForced) return &rec->forced;
        return location;
    });
}

PLC_API void __for_each_variable_do(void (*fp)(dbgvardsc_t *)) {
    const dbgvardsc_t *t = debugger::table;
    const uint32_t n = debugger::table_size;
    for (uint32_t i = 0; i < n; ++i) {
        if (t[i].type == kEmptyEntry) continue;
        // The walkers only read the descriptor; the table itself stays constant.
        fp(const_cast<dbgvardsc_t *>(&t[i]));
    }
}

PLC_API void RegisterDebugVariable(uint32_t idx, void *force) {
    if (idx >= debugger::table_size) return;
    const dbgvardsc_t &dsc = debugger::table[idx];
    const uint8_t bits = force ? (kTraced | kForced) : kTraced;
    const uint32_t code = dsc.type;
    if (code >= kEmptyEntry) return;
    std::atomic_ref<uint8_t>(*flags_byte(dsc)).fetch_or(bits, std::memory_order_relaxed);
    if (!force) return;
    // A force copies the type's full size: for a STRING the length byte and all
    // 126 characters, whatever the length byte says.
    with_type(code, [&]<class T>() {
        if (is_value_cell(code)) {
            atomic_copy_to(&static_cast<Cell<T> *>(dsc.ptr)->value, force, sizeof(T));
            return;
        }
        auto *rec = static_cast<PointerCell<T> *>(dsc.ptr);
        atomic_copy_to(&rec->forced, force, sizeof(T));
        if (is_output_pointer_cell(code)) atomic_copy_to(load_location(*rec), force, sizeof(T));
    });
}

PLC_API void ResetDebugVariablesIterator(dbgvardsc_t *dsc) {
    if (dsc->type >= kEmptyEntry) return;
    std::atomic_ref<uint8_t>(*flags_byte(*dsc))
        .fetch_and(static_cast<uint8_t>(~(kTraced | kForced)), std::memory_order_relaxed);
}

PLC_API void ResetDebugVariables(void) { __for_each_variable_do(ResetDebugVariablesIterator); }

PLC_API void GetRetainSizeIterator(dbgvardsc_t *dsc) {
    void *location = nullptr;
    char flags = 0;
    UnpackVar(dsc, &location, &flags);
    if (static_cast<uint8_t>(flags) & kRetained) retain_size_sum += type_size(dsc->type);
}

PLC_API uint32_t GetRetainSize(void) {
    retain_size_sum = 0;
    __for_each_variable_do(GetRetainSizeIterator);
    return retain_size_sum;
}

}  // extern "C"
