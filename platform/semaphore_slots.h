// The counting semaphores of the platform layer, shared by both
// implementations. The scan thread only polls and releases them, and it must
// never wait for a host thread to let go of something: a host thread that is
// preempted in the middle of any semaphore call may not delay a scan. So the
// whole state of a semaphore is one 32-bit word changed only by
// compare-and-exchange, and the operating system is asked for nothing but
// sleeping and waking the host threads that block in wait(): a futex on Linux,
// a kernel semaphore per slot on Windows. A poll or a release is a few atomic
// instructions and, when a host thread sleeps on the semaphore, one wake-up
// system call that takes no lock a thread can hold while it is preempted.
//
// The word holds the slot's generation above the count. An odd generation is
// an open semaphore and the handle carries it, so a stale handle never
// matches: closing makes the generation even (and every later use of the
// handle fails), creating a new semaphore in the slot makes it odd again. A
// unit released before the close is still taken by a thread that was already
// waiting, so a stop that wakes a host and closes the semaphore right after
// hands the host its wake-up rather than a failure. A slot is reused only once
// no thread is inside a wait on it.
//
// The platform file provides the Os policy:
//   static void park(uint32_t slot, uint32_t *word, uint32_t seen, uint32_t timeout_ms);
//   static void unpark(uint32_t slot, uint32_t *word, uint32_t count);
//   static void set_error(int32_t code);
// park may return early for any reason; the caller checks the word again.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/platform.h"
#include "platform/test_seam.h"

namespace plat::semaphores {

// Win32 error codes, so the kernel's messages read the same on every platform.
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorTooManyPosts = 298;

inline constexpr uint32_t kCountBits = 10;
inline constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
// The largest maximum count a semaphore can have.
inline constexpr int32_t kMaxCount = static_cast<int32_t>(kCountMask);
inline constexpr uint32_t kGenerationMask = (1u << (32 - kCountBits)) - 1;
inline constexpr uint32_t kSlots = 64;

// Handles of semaphores are odd, so they are told apart from the even values
// of the platform's other handles: slot in bits 1 to 7, generation from bit 8.
inline constexpr uintptr_t kHandleTag = 1;

struct Slot {
    uint32_t word;     // generation << kCountBits | count; the futex word
    uint32_t waiters;  // threads inside a blocking wait
    int32_t maximum;
};

inline Slot slots[kSlots];
// Where the search for a free slot starts, so that slots are reused in turn
// and a generation wraps as late as possible.
inline uint32_t next_slot;

inline std::atomic_ref<uint32_t> word_of(Slot &s) { return std::atomic_ref<uint32_t>(s.word); }
inline std::atomic_ref<uint32_t> waiters_of(Slot &s) { return std::atomic_ref<uint32_t>(s.waiters); }
inline uint32_t generation(uint32_t word) { return word >> kCountBits; }
inline uint32_t count(uint32_t word) { return word & kCountMask; }
inline uint32_t make_word(uint32_t generation, uint32_t count) {
    return (generation & kGenerationMask) << kCountBits | count;
}

inline bool is_semaphore(handle h) { return (reinterpret_cast<uintptr_t>(h) & kHandleTag) != 0; }

inline handle encode(uint32_t slot, uint32_t generation) {
    return reinterpret_cast<handle>(static_cast<uintptr_t>(generation) << 8 | static_cast<uintptr_t>(slot) << 1 |
                                    kHandleTag);
}

// The slot and generation a handle names; false when it names no slot.
inline bool decode(handle h, uint32_t &slot, uint32_t &gen) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    slot = static_cast<uint32_t>(v >> 1) & 0x7Fu;
    gen = static_cast<uint32_t>(v >> 8) & kGenerationMask;
    return is_semaphore(h) && slot < kSlots;
}

template <class Os>
handle create(int32_t initial, int32_t maximum) {
    if (maximum <= 0 || maximum > kMaxCount || initial < 0 || initial > maximum) {
        Os::set_error(kErrorInvalidParameter);
        return nullptr;
    }
    const uint32_t start = std::atomic_ref<uint32_t>(next_slot).fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t index = (start + i) % kSlots;
        Slot &s = slots[index];
        uint32_t w = word_of(s).load();
        if (generation(w) % 2 != 0 || waiters_of(s).load() != 0) continue;
        std::atomic_ref<int32_t>(s.maximum).store(maximum, std::memory_order_relaxed);
        const uint32_t gen = (generation(w) + 1) & kGenerationMask;
        // The exchange publishes the maximum with the new generation, and it
        // fails when another creation took the slot first.
        if (word_of(s).compare_exchange_strong(w, make_word(gen, static_cast<uint32_t>(initial))))
            return encode(index, gen);
    }
    Os::set_error(kErrorNotEnoughMemory);
    return nullptr;
}

template <class Os>
bool release(handle h) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) {
        Os::set_error(kErrorInvalidHandle);
        return false;
    }
    Slot &s = slots[index];
    uint32_t w = word_of(s).load();
    do {
        if (generation(w) != gen) {
            Os::set_error(kErrorInvalidHandle);
            return false;
        }
        if (count(w) >= static_cast<uint32_t>(std::atomic_ref<int32_t>(s.maximum).load(std::memory_order_relaxed))) {
            Os::set_error(kErrorTooManyPosts);
            return false;
        }
    } while (!word_of(s).compare_exchange_weak(w, w + 1));
    seam::reached(seam::Point::kReleased);
    // Sequentially consistent on both sides: either this load sees a thread
    // that registered as a waiter, or that thread's next look at the word sees
    // the unit released here.
    if (waiters_of(s).load() != 0) Os::unpark(index, &s.word, 1);
    return true;
}

template <class Os>
int wait(handle h, uint32_t timeout_ms) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) {
        Os::set_error(kErrorInvalidHandle);
        return kWaitFailed;
    }
    Slot &s = slots[index];
    uint32_t w = word_of(s).load();
    if (timeout_ms == 0) {
        // A poll, as the scan thread makes it: nothing but the exchange.
        for (;;) {
            if (generation(w) != gen) {
                Os::set_error(kErrorInvalidHandle);
                return kWaitFailed;
            }
            if (count(w) == 0) return kWaitTimeout;
            if (word_of(s).compare_exchange_weak(w, w - 1)) return kWaitOk;
        }
    }
    seam::reached(seam::Point::kWaitEntered);
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : monotonic_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    waiters_of(s).fetch_add(1);
    // Set once the semaphore was seen open after this thread registered: from
    // then on a unit left when it is closed is still this thread's to take.
    bool waiting = false;
    int result = kWaitFailed;
    for (;;) {
        w = word_of(s).load();
        const bool open = generation(w) == gen;
        const bool closed_while_waiting = waiting && generation(w) == ((gen + 1) & kGenerationMask);
        if (!open && !closed_while_waiting) {
            Os::set_error(kErrorInvalidHandle);
            break;
        }
        waiting = true;
        if (count(w) > 0) {
            if (word_of(s).compare_exchange_weak(w, w - 1)) {
                result = kWaitOk;
                break;
            }
            continue;
        }
        if (!open) {
            Os::set_error(kErrorInvalidHandle);
            break;
        }
        uint32_t park_ms = kInfinite;
        if (deadline != INT64_MAX) {
            const int64_t left = deadline - monotonic_ns();
            if (left <= 0) {
                result = kWaitTimeout;
                break;
            }
            park_ms = static_cast<uint32_t>((left + 999999) / 1000000);
        }
        Os::park(index, &s.word, w, park_ms);
    }
    waiters_of(s).fetch_sub(1);
    return result;
}

template <class Os>
bool close(handle h) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) {
        Os::set_error(kErrorInvalidHandle);
        return false;
    }
    Slot &s = slots[index];
    uint32_t w = word_of(s).load();
    do {
        if (generation(w) != gen) {
            Os::set_error(kErrorInvalidHandle);
            return false;
        }
    } while (!word_of(s).compare_exchange_weak(w, make_word(gen + 1, count(w))));
    if (const uint32_t n = waiters_of(s).load(); n != 0) Os::unpark(index, &s.word, n);
    return true;
}

}  // namespace plat::semaphores
