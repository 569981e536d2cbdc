// The handles of the platform layer's scan timers, shared by both
// implementations.
//
// The scan thread waits on its timer while host threads arm it (tick
// alignment) and close it (the stop), and a host thread preempted in the
// middle of either may not delay a scan. So a timer lives in a fixed slot
// whose open or closed state is an atomic word, and the handle names the slot
// and the generation it was opened with: the wait looks at the word and never
// at anything a host thread locks. Closing makes the generation even, so the
// handle goes stale at once and a wait on it fails; opening the slot again
// makes the generation odd, and no stale handle matches it.
//
// Semaphore handles are odd (semaphore_slots.h); timer handles have bit 0
// clear and bit 1 set, the slot in bits 2 to 7 and the generation from bit 8,
// so they never look like a semaphore's, nor like a Win32 kernel handle,
// which is a multiple of 4, nor like null.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace plat::timers {

inline constexpr uint32_t kSlots = 16;
inline constexpr uintptr_t kTagMask = 3;
inline constexpr uintptr_t kTag = 2;
inline constexpr uint32_t kGenerationMask = sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : 0xFFFFFFu;
static_assert(kSlots <= 64, "the slot has six bits of the handle");

inline bool is_timer(handle h) { return (reinterpret_cast<uintptr_t>(h) & kTagMask) == kTag; }

inline handle encode(uint32_t slot, uint32_t generation) {
    return reinterpret_cast<handle>(static_cast<uintptr_t>(generation) << 8 | static_cast<uintptr_t>(slot) << 2 | kTag);
}

// The slot and generation a handle names; false when it names no slot.
inline bool decode(handle h, uint32_t &slot, uint32_t &generation) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    slot = static_cast<uint32_t>(v >> 2) & 0x3Fu;
    generation = static_cast<uint32_t>(v >> 8) & kGenerationMask;
    return is_timer(h) && slot < kSlots && generation % 2 != 0;
}

inline uint32_t next_generation(uint32_t g) { return (g + 1) & kGenerationMask; }

// The timer calls of platform.h, implemented by each platform's timer file.
// wait() and close() are reached through the layer's own, which tell a timer
// handle by is_timer().
handle create();
bool set(handle h, int64_t due_time, int32_t period_ms);
int wait(handle h, uint32_t timeout_ms);
bool close(handle h);

}  // namespace plat::timers
