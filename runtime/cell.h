// Value cells and the guarded-write discipline shared by every unit of the module.
//
// Every application variable is a value followed by one flags byte. The host
// forces and traces cells from its own threads while the scan thread runs the
// application, so every access to a cell goes through std::atomic_ref with
// relaxed ordering: on x86 these are the same plain loads and stores, but the
// C++ memory model (and ThreadSanitizer) sees them as defined. Ordering between
// the threads comes from the semaphores, never from the cells themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "velmora_plc.h"

namespace plc {

inline constexpr uint8_t kTraced = PLC_FLAG_TRACED;
inline constexpr uint8_t kForced = PLC_FLAG_FORCED;
inline constexpr uint8_t kRetained = PLC_FLAG_RETAINED;
inline constexpr uint8_t kOutput = PLC_FLAG_OUTPUT;

// Relaxed atomic load and store of one scalar of a size the hardware moves in
// one access. TIME and STRING are composed of such scalars (see below).
template <class T>
inline T relaxed_load(const T &src) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 4);
    return std::atomic_ref<T>(const_cast<T &>(src)).load(std::memory_order_relaxed);
}
template <class T>
inline void relaxed_store(T &dst, T v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 4);
    std::atomic_ref<T>(dst).store(v, std::memory_order_relaxed);
}

// Byte-wise relaxed copy between cells, or between a cell and plain memory. The
// debugger moves values as opaque byte images of any size with it.
inline void atomic_copy(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<unsigned char *>(const_cast<void *>(src));
    for (size_t i = 0; i < n; ++i) {
        std::atomic_ref<unsigned char>(d[i]).store(
            std::atomic_ref<unsigned char>(s[i]).load(std::memory_order_relaxed),
            std::memory_order_relaxed);
    }
}
// Copy from a cell into memory that no other thread touches (or the reverse).
inline void atomic_copy_from(void *plain_dst, const void *cell_src, size_t n) {
    auto *d = static_cast<unsigned char *>(plain_dst);
    auto *s = static_cast<unsigned char *>(const_cast<void *>(cell_src));
    for (size_t i = 0; i < n; ++i)
        d[i] = std::atomic_ref<unsigned char>(s[i]).load(std::memory_order_relaxed);
}
inline void atomic_copy_to(void *cell_dst, const void *plain_src, size_t n) {
    auto *d = static_cast<unsigned char *>(cell_dst);
    auto *s = static_cast<const unsigned char *>(plain_src);
    for (size_t i = 0; i < n; ++i)
        std::atomic_ref<unsigned char>(d[i]).store(s[i], std::memory_order_relaxed);
}

// Typed whole-value access. Scalars of up to 4 bytes move in one access; TIME
// moves field by field (a reader may see the fields of two different writes,
// which the time value's users accept); other types move byte by byte.
template <class T>
inline T load_value(const T &src) {
    if constexpr (std::is_arithmetic_v<T> && sizeof(T) <= 4) {
        return relaxed_load(src);
    } else if constexpr (std::is_same_v<T, IEC_TIME>) {
        return IEC_TIME{relaxed_load(src.tv_sec), relaxed_load(src.tv_nsec)};
    } else {
        T out;
        atomic_copy_from(&out, &src, sizeof(T));
        return out;
    }
}
template <class T>
inline void store_value(T &dst, const T &v) {
    if constexpr (std::is_arithmetic_v<T> && sizeof(T) <= 4) {
        relaxed_store(dst, v);
    } else if constexpr (std::is_same_v<T, IEC_TIME>) {
        relaxed_store(dst.tv_sec, v.tv_sec);
        relaxed_store(dst.tv_nsec, v.tv_nsec);
    } else {
        atomic_copy_to(&dst, &v, sizeof(T));
    }
}

// A value cell: the value, then its flags byte right after the value's last byte.
template <class T>
struct Cell {
    T value;
    uint8_t flags;
};

// An array cell: all elements, then one flags byte for the whole array.
template <class T, size_t N>
struct ArrayCell {
    T value[N];
    uint8_t flags;
};

template <class C>
inline uint8_t flags_of(const C &c) {
    return relaxed_load(c.flags);
}
template <class C>
inline bool is_forced(const C &c) {
    return (flags_of(c) & kForced) != 0;
}
template <class C>
inline void or_flags(C &c, uint8_t bits) {
    std::atomic_ref<uint8_t>(c.flags).fetch_or(bits, std::memory_order_relaxed);
}
template <class C>
inline void and_flags(C &c, uint8_t mask) {
    std::atomic_ref<uint8_t>(c.flags).fetch_and(mask, std::memory_order_relaxed);
}

// Reads always read the stored value, forced or not.
template <class T>
inline T get(const Cell<T> &c) {
    return load_value(c.value);
}

// Guarded write: skipped, silently, when the cell is forced.
template <class T>
inline void set(Cell<T> &c, const T &v) {
    if (!is_forced(c)) store_value(c.value, v);
}

// Initial write: ignores the forced bit, never clears a flag, and marks the
// cell retained when the owner is initialised with retain TRUE.
template <class T>
inline void init(Cell<T> &c, const T &v, bool retain) {
    store_value(c.value, v);
    if (retain) or_flags(c, kRetained);
}

// Array element access; the forced bit of the whole array guards a write.
template <class T, size_t N>
inline T get(const ArrayCell<T, N> &a, size_t i) {
    return load_value(a.value[i]);
}
template <class T, size_t N>
inline void set(ArrayCell<T, N> &a, size_t i, const T &v) {
    if (!is_forced(a)) store_value(a.value[i], v);
}

inline constexpr IEC_TIME kTimeZero{0, 0};
inline IEC_STRING empty_string() {
    IEC_STRING s;
    std::memset(&s, 0, sizeof s);
    return s;
}

}  // namespace plc
