// The standard functions of the application unit.
//
// Every function takes EN, an optional ENO address and an operand count, then
// the first operand as a named parameter and the rest through the C variadic
// convention. The variadic rules decide how a further operand is read: BOOL and
// UINT arrive widened to int, REAL arrives as double and TIME as its two-word
// record. The functions keep no state and have no side effect beyond the
// optional ENO store.
#include "iec_library/standard_functions.h"

#include <cstdarg>
#include <cstdint>

namespace {

// Applies the common EN/ENO rule. Returns true when the operation is to run.
inline bool enable(IEC_BOOL en, IEC_BOOL *eno) {
    const bool enabled = en != 0;
    if (eno != nullptr) *eno = enabled ? 1 : 0;
    return enabled;
}

// The number of variadic operands behind the first one: count - 1, never
// negative. Only the low 16 bits of the count are meaningful.
inline unsigned further_operands(IEC_UINT count) {
    const unsigned n = static_cast<uint16_t>(count);
    return n > 1 ? n - 1 : 0;
}

// TIME ordering of one neighbouring pair: the sign of the wrapped difference
// decides, so that times less than 2^31 seconds apart compare correctly even
// across the wrap of the seconds counter.
inline bool time_in_order(const IEC_TIME &previous, const IEC_TIME &next) {
    if (previous.tv_sec != next.tv_sec) {
        const auto diff = static_cast<int32_t>(static_cast<uint32_t>(previous.tv_sec) -
                                               static_cast<uint32_t>(next.tv_sec));
        return diff <= 0;
    }
    const auto diff = static_cast<int32_t>(static_cast<uint32_t>(previous.tv_nsec) -
                                           static_cast<uint32_t>(next.tv_nsec));
    return diff <= 0;
}

}  // namespace

// The exported names take their last fixed operand as declared by the
// interface (a UINT, a BOOL, a REAL), which C++ promotes when it passes the
// unnamed operands that follow. On the targets' calling conventions (cdecl on
// both 32-bit targets, System V on x86-64) va_start finds the unnamed operands
// after it all the same; clang's warning about it is off in this file only.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_UINT op1, ...) {
    if (!enable(EN, ENO)) return 0;
    uint32_t sum = op1;
    const unsigned n = further_operands(param_count);
    va_list ap;
    va_start(ap, op1);
    for (unsigned i = 0; i < n; ++i) sum += static_cast<uint16_t>(va_arg(ap, int));
    va_end(ap);
    return static_cast<IEC_UINT>(sum & 0xFFFFu);
}

IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_UINT op1, ...) {
    if (!enable(EN, ENO)) return 0;
    const unsigned n = further_operands(param_count);
    IEC_BOOL result = 1;
    va_list ap;
    va_start(ap, op1);
    for (unsigned i = 0; i < n; ++i) {
        if (static_cast<uint16_t>(va_arg(ap, int)) != op1) {
            result = 0;
            break;
        }
    }
    va_end(ap);
    return result;
}

IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_BOOL op1, ...) {
    if (!enable(EN, ENO)) return 0;
    // With a single operand the result is that operand's byte as given; with
    // more, every step reduces it to exactly 0 or 1.
    IEC_BOOL result = op1;
    const unsigned n = further_operands(param_count);
    va_list ap;
    va_start(ap, op1);
    for (unsigned i = 0; i < n && result != 0; ++i) result = va_arg(ap, int) != 0 ? 1 : 0;
    va_end(ap);
    return result;
}

IEC_REAL MAX__REAL__REAL(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_REAL op1, ...) {
    if (!enable(EN, ENO)) return 0.0f;
    // Only a strictly greater operand replaces the running maximum: among
    // equal values the earliest wins, and a NaN never compares greater.
    IEC_REAL max = op1;
    const unsigned n = further_operands(param_count);
    va_list ap;
    va_start(ap, op1);
    for (unsigned i = 0; i < n; ++i) {
        const auto v = static_cast<IEC_REAL>(va_arg(ap, double));
        if (v > max) max = v;
    }
    va_end(ap);
    return max;
}

IEC_BOOL LE_TIME(IEC_BOOL EN, IEC_BOOL *ENO, IEC_UINT param_count, IEC_TIME op1, ...) {
    if (!enable(EN, ENO)) return 0;
    const unsigned n = further_operands(param_count);
    IEC_TIME previous = op1;
    IEC_BOOL result = 1;
    va_list ap;
    va_start(ap, op1);
    for (unsigned i = 0; i < n; ++i) {
        const IEC_TIME t = va_arg(ap, IEC_TIME);
        if (!time_in_order(previous, t)) {
            result = 0;
            break;
        }
        previous = t;
    }
    va_end(ap);
    return result;
}

}  // extern "C"
