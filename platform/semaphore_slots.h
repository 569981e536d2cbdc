// The counting semaphores of the platform layer, shared by both
// implementations. The scan thread only polls and releases them, and it must
// never wait for a host thread to let go of something: a host thread that is
// preempted in the middle of any semaphore call may not delay a scan. So the
// whole state of a semaphore is one 64-bit word changed only by
// compare-and-exchange, and the operating system is asked for nothing but
// sleeping and waking the host threads that block in wait(): a futex on Linux,
// a kernel semaphore per slot on Windows. A poll is one exchange; a release is
// one exchange and, when a host thread sleeps on the semaphore, one wake-up
// system call, which takes no lock a thread can hold while it is preempted.
//
// The word holds the count, the threads registered in a blocking wait, the
// units handed to them, and the slot's generation. As with a Win32 semaphore,
// a release while a thread waits hands the unit to the waiters rather than to
// the count, so a poll right after it cannot take it back: a host blocked in
// LockPython gets the lock the moment the scan lets it go. A unit handed
// before the semaphore is closed is still taken, so a stop that wakes a host
// and closes the semaphore right after hands the host its wake-up rather than
// a failure.
//
// The handed units belong to the registered waiters as a group, not to the
// thread that a release wakes: whichever registered waiter looks at the word
// first takes one, and that may be a thread that registered after the
// release (the woken one then finds nothing and sleeps again). A Win32
// semaphore gives the unit to one of the threads that were waiting when it
// was released. platform.h states this for the layer's users.
//
// An odd generation is an open semaphore and the handle carries it, so a
// stale handle never matches: closing makes the generation even (and every
// later use of the handle fails), creating a new semaphore in the slot makes
// it odd again. A slot is reused only once no thread is registered in it.
//
// The labels name the partner of each ordered access: [publish:U] pairs with
// [read:U], and [publish:W] with [read:W]. U is the word: every change to it
// is one fully ordered exchange, and an exchange that takes a unit reads the
// word that the release of that unit wrote, so a thread that takes a unit
// sees all that the releasing thread did before it released (what makes
// debug_sem and python_sem locks). W is the wake-up counter, raised after a
// change to the word and read by a waiter before it looks at the word, so a
// waiter either sees the change or finds the counter moved on and does not
// sleep through it. The loads that begin an exchange loop are [read:U] too;
// a stale value only makes the exchange fail and the loop look again.
//
// The platform file provides the Os policy:
//   static void park(uint32_t slot, uint32_t *seq, uint32_t seen, uint32_t timeout_ms);
//   static void unpark(uint32_t slot, uint32_t *seq, uint32_t count);
//   static void quieten(uint32_t slot);
// seq is the slot's wake-up counter, raised before every unpark; park may
// return early for any reason, and the caller looks at the word again.
// quieten is called when a new semaphore has claimed the slot and before its
// handle exists: a platform whose parking keeps wake-ups that nobody took
// drops them there, so the new semaphore's waiters do not inherit them.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/test_seam.h"

namespace plat::semaphores {

// Fields of the word: count, handed and waiters in 12, 10 and 10 bits, and the
// generation in the upper half (as many of its bits as a handle can carry).
inline constexpr unsigned kHandedShift = 12;
inline constexpr unsigned kWaitersShift = 22;
inline constexpr unsigned kGenerationShift = 32;
inline constexpr uint64_t kCountMask = (uint64_t{1} << kHandedShift) - 1;
inline constexpr uint64_t kFieldMask = (uint64_t{1} << 10) - 1;
inline constexpr uint64_t kOneHanded = uint64_t{1} << kHandedShift;
inline constexpr uint64_t kOneWaiter = uint64_t{1} << kWaitersShift;
inline constexpr uint32_t kGenerationMask = sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : 0xFFFFFFu;

// The largest maximum count a semaphore can have, and the most threads that
// can wait on one at a time.
inline constexpr int32_t kMaxCount = static_cast<int32_t>(kCountMask);
inline constexpr uint32_t kMaxWaiters = static_cast<uint32_t>(kFieldMask);
inline constexpr uint32_t kSlots = 64;

// Handles of semaphores are odd, so they are told apart from the even values
// of the platform's other handles: slot in bits 1 to 7, generation from bit 8.
inline constexpr uintptr_t kHandleTag = 1;

struct Slot {
    alignas(8) uint64_t word;
    uint32_t seq;  // wake-ups so far; the futex word
    int32_t maximum;
};

inline Slot slots[kSlots];
// Where the search for a free slot starts, so that slots are reused in turn
// and a generation wraps as late as possible.
inline uint32_t next_slot;

inline std::atomic_ref<uint64_t> word_of(Slot &s) { return std::atomic_ref<uint64_t>(s.word); }
inline uint32_t generation(uint64_t w) { return static_cast<uint32_t>(w >> kGenerationShift); }
inline uint32_t count(uint64_t w) { return static_cast<uint32_t>(w & kCountMask); }
inline uint32_t handed(uint64_t w) { return static_cast<uint32_t>(w >> kHandedShift & kFieldMask); }
inline uint32_t waiters(uint64_t w) { return static_cast<uint32_t>(w >> kWaitersShift & kFieldMask); }
inline uint32_t next_generation(uint32_t g) { return (g + 1) & kGenerationMask; }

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

// The slot a handle names, or null (with the error set) for a handle that is
// not a semaphore's; whether the slot still holds that semaphore is for the
// caller's exchange to see in the generation.
inline Slot *open_slot(handle h, uint32_t &index, uint32_t &gen) {
    if (decode(h, index, gen)) return &slots[index];
    set_last_error(errors::kInvalidHandle);
    return nullptr;
}

template <class Os>
void wake(uint32_t index, uint32_t n) {
    Slot &s = slots[index];
    // [publish:W] After the change to the word; pairs with [read:W].
    std::atomic_ref<uint32_t>(s.seq).fetch_add(1);
    Os::unpark(index, &s.seq, n);
}

template <class Os>
handle create(int32_t initial, int32_t maximum) {
    if (maximum <= 0 || maximum > kMaxCount || initial < 0 || initial > maximum) {
        set_last_error(errors::kInvalidParameter);
        return nullptr;
    }
    const uint32_t start = std::atomic_ref<uint32_t>(next_slot).fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t index = (start + i) % kSlots;
        Slot &s = slots[index];
        uint64_t w = word_of(s).load();  // [read:U]
        if (generation(w) % 2 != 0 || waiters(w) != 0) continue;
        const uint32_t gen = next_generation(generation(w));
        // The exchange claims the slot, and it fails when another creation
        // took the slot first, or a late waiter registered. Only the creation
        // that claimed the slot writes its maximum: one that lost the slot
        // would otherwise leave its own maximum in the other's semaphore. No
        // handle of the new semaphore exists yet, so no release reads the
        // maximum before it is written, and whatever hands the handle to
        // another thread hands that thread the maximum with it.
        // [publish:U] The new generation with its initial count.
        if (!word_of(s).compare_exchange_strong(w, uint64_t{gen} << kGenerationShift | static_cast<uint64_t>(initial)))
            continue;
        std::atomic_ref<int32_t>(s.maximum).store(maximum, std::memory_order_relaxed);
        Os::quieten(index);
        return encode(index, gen);
    }
    set_last_error(errors::kNotEnoughMemory);
    return nullptr;
}

template <class Os>
bool release(handle h) {
    uint32_t index, gen;
    Slot *slot = open_slot(h, index, gen);
    if (!slot) return false;
    Slot &s = *slot;
    uint64_t w = word_of(s).load();  // [read:U]
    uint64_t next;
    do {
        if (generation(w) != gen) {
            set_last_error(errors::kInvalidHandle);
            return false;
        }
        if (count(w) >= static_cast<uint32_t>(std::atomic_ref<int32_t>(s.maximum).load(std::memory_order_relaxed))) {
            set_last_error(errors::kTooManyPosts);
            return false;
        }
        next = waiters(w) > handed(w) ? w + kOneHanded : w + 1;
        // [publish:U] The unit, to the count or handed to the waiters; pairs
        // with the [read:U] of the exchange that takes it.
    } while (!word_of(s).compare_exchange_weak(w, next));
    seam::reached(seam::Point::kReleased);
    if (handed(next) != handed(w)) wake<Os>(index, 1);
    return true;
}

template <class Os>
int wait(handle h, uint32_t timeout_ms) {
    uint32_t index, gen;
    Slot *slot = open_slot(h, index, gen);
    if (!slot) return kWaitFailed;
    Slot &s = *slot;
    uint64_t w = word_of(s).load();  // [read:U]
    if (timeout_ms == 0) {
        // A poll, as the scan thread makes it: one exchange on the count.
        for (;;) {
            if (generation(w) != gen) {
                set_last_error(errors::kInvalidHandle);
                return kWaitFailed;
            }
            if (count(w) == 0) return kWaitTimeout;
            // [read:U] Takes a unit; pairs with the release's [publish:U].
            if (word_of(s).compare_exchange_weak(w, w - 1)) return kWaitOk;
        }
    }
    seam::reached(seam::Point::kWaitEntered);
    // Take a unit of the count at once, or register as a waiter.
    for (;;) {
        if (generation(w) != gen || waiters(w) == kMaxWaiters) {
            set_last_error(errors::kInvalidHandle);
            return kWaitFailed;
        }
        if (count(w) > 0) {
            // [read:U] Takes a unit; pairs with the release's [publish:U].
            if (word_of(s).compare_exchange_weak(w, w - 1)) return kWaitOk;
        } else if (word_of(s).compare_exchange_weak(w, w + kOneWaiter)) {
            // [publish:U] The registration, which a release reads to hand
            // its unit to the waiters rather than to the count.
            break;
        }
    }
    const int64_t deadline =
        timeout_ms == kInfinite ? INT64_MAX : monotonic_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    const uint32_t closed = next_generation(gen);
    for (;;) {
        seam::reached(seam::Point::kWaitLooking);
        // [read:W] Pairs with [publish:W]; before the look at the word.
        const uint32_t seen = std::atomic_ref<uint32_t>(s.seq).load();
        w = word_of(s).load();  // [read:U]
        for (;;) {
            const bool open = generation(w) == gen;
            int64_t left = 1;
            if (open && handed(w) == 0 && count(w) == 0) {
                if (deadline == INT64_MAX) break;
                left = deadline - monotonic_ns();
                if (left > 0) break;
            }
            // Something to take or a reason to leave; the registration ends.
            uint64_t next = w - kOneWaiter;
            int result = open || generation(w) == closed ? kWaitOk : kWaitFailed;
            if (handed(w) > 0 && result == kWaitOk) {
                next -= kOneHanded;
            } else if (open && count(w) > 0) {
                next -= 1;
            } else {
                result = open ? kWaitTimeout : kWaitFailed;
            }
            // [read:U] Takes a handed unit or one of the count (pairing with
            // the release's [publish:U]), or ends the registration.
            if (word_of(s).compare_exchange_weak(w, next)) {
                if (result == kWaitFailed) set_last_error(errors::kInvalidHandle);
                return result;
            }
        }
        uint32_t park_ms = kInfinite;
        if (deadline != INT64_MAX) {
            const int64_t left = deadline - monotonic_ns();
            park_ms = left > 0 ? static_cast<uint32_t>((left + 999999) / 1000000) : 0;
        }
        Os::park(index, &s.seq, seen, park_ms);
    }
}

template <class Os>
bool close(handle h) {
    uint32_t index, gen;
    Slot *slot = open_slot(h, index, gen);
    if (!slot) return false;
    Slot &s = *slot;
    uint64_t w = word_of(s).load();  // [read:U]
    do {
        if (generation(w) != gen) {
            set_last_error(errors::kInvalidHandle);
            return false;
        }
        // The count, the waiters and the units handed to them stay.
        // [publish:U] The closed generation, before the wake-ups.
    } while (!word_of(s).compare_exchange_weak(
        w, uint64_t{next_generation(gen)} << kGenerationShift | (w & ((uint64_t{1} << kGenerationShift) - 1))));
    if (const uint32_t n = waiters(w); n != 0) wake<Os>(index, n);
    return true;
}

}  // namespace plat::semaphores
