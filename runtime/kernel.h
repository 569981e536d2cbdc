// Internal declarations shared by the runtime units: the module's state that is
// not exported, and the seams through which tests drive the kernel's clock and
// timer without any test-only export.
#pragma once

#include <cstdint>

#include "velmora_plc.h"

namespace plc::kernel {

// Progress of the initialisation; decides what __cleanup undoes.
extern int init_level;

// The wall clock and the timer arming used by tick alignment. They default to
// PLC_GetTime and PLC_SetTimer; a test that links the module's objects
// statically replaces them to drive the clock and capture the arming.
using clock_fn = void (*)(IEC_TIME *);
using set_timer_fn = void (*)(int64_t next, uint64_t period);
extern clock_fn wall_clock;
extern set_timer_fn set_timer;

// How PLC_SetTimer converts its arguments for the scan timer: the relative due
// time in 100 ns units (negative, as the timer expects; 0 or more expires at
// once) and the period in whole milliseconds (at least 1 ms). A period of
// 2^31 ms or more does not fit the timer's signed 32-bit period and converts
// to kPeriodTooLong, a negative period that the timer refuses on every
// platform (as SetWaitableTimer does, with error 87), so the arming fails
// with its message and the previous one stays in force.
inline constexpr int32_t kPeriodTooLong = -1;
int64_t timer_due_time(int64_t next_ns);
int32_t timer_period_ms(uint64_t period_ns);

}  // namespace plc::kernel
