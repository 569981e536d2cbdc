// The shape that the timer calls of both platforms share: a timer lives in
// one of the fixed slots of timer_handles.h; opening, arming and closing are
// serialised among host threads by a lock that the wait never takes; a handle
// is good while its slot still has the generation it carries; and the test
// seam's points sit at the same places on every platform. Each timer file
// provides what differs, as an Os policy:
//
//   class SetterLock;  // held for the whole of a create, set or close
//   static uint32_t generation(uint32_t index);  // the slot's, odd while open
//   static bool reusable(uint32_t index);        // closed, and free to open again
//   static bool open(uint32_t index, uint32_t generation);
//       // makes the slot's timer new, unarmed and quiet, then publishes the
//       // generation; false (with the error set) when the slot's system
//       // objects cannot be made
//   static bool arm(uint32_t index, int64_t due_time, int32_t period_ms);
//   static void shut(uint32_t index, uint32_t generation);
//       // makes the handle stale and ends every wait pending on it
#pragma once

#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "platform/timer_handles.h"

namespace plat::timers::calls {

// Where the search for a free slot starts, so that slots are reused in turn
// and a generation wraps as late as possible. Only a create, under the
// setter lock, reads and writes it.
inline uint32_t next_slot;

// The slot of an open timer's handle; false, with the error set, when the
// handle names no slot or a slot that has been closed since.
template <class Os>
bool open_slot(handle h, uint32_t &index, uint32_t &generation) {
    if (decode(h, index, generation) && Os::generation(index) == generation) return true;
    set_last_error(errors::kInvalidHandle);
    return false;
}

template <class Os>
handle create() {
    typename Os::SetterLock lock;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t index = (next_slot + i) % kSlots;
        if (!Os::reusable(index)) continue;
        const uint32_t generation = next_generation(Os::generation(index));
        if (!Os::open(index, generation)) return nullptr;
        next_slot = index + 1;
        return encode(index, generation);
    }
    set_last_error(errors::kNotEnoughMemory);
    return nullptr;
}

template <class Os>
bool set(handle h, int64_t due_time, int32_t period_ms) {
    typename Os::SetterLock lock;
    uint32_t index, generation;
    if (!open_slot<Os>(h, index, generation)) return false;
    // SetWaitableTimer refuses a negative period (wine accepts one and arms a
    // single expiry), so the refusal is made here for every platform alike,
    // and the arming in force stays.
    if (period_ms < 0) {
        set_last_error(errors::kInvalidParameter);
        return false;
    }
    seam::reached(seam::Point::kTimerArming);
    return Os::arm(index, due_time, period_ms);
}

template <class Os>
bool close(handle h) {
    typename Os::SetterLock lock;
    uint32_t index, generation;
    if (!open_slot<Os>(h, index, generation)) return false;
    seam::reached(seam::Point::kTimerClosing);
    Os::shut(index, generation);
    return true;
}

}  // namespace plat::timers::calls
