// The on-delay timer function block TON.
//
// Q becomes TRUE once IN has been TRUE for at least PT; ET reports the time
// elapsed so far. The block measures time with the scan time stamp
// __CURRENT_TIME, so its resolution is the scan period. Its ten cells are, in
// order and type, the cells under which an instance appears in the variable
// descriptor table.
#pragma once

#include "runtime/cell.h"

struct TON {
    plc::Cell<IEC_BOOL> EN;
    plc::Cell<IEC_BOOL> ENO;
    plc::Cell<IEC_BOOL> IN;
    plc::Cell<IEC_TIME> PT;
    plc::Cell<IEC_BOOL> Q;
    plc::Cell<IEC_TIME> ET;
    plc::Cell<IEC_SINT> TIMER_PHASE;
    plc::Cell<IEC_BOOL> IN_MEMORY;
    plc::Cell<IEC_TIME> SCAN_NOW;
    plc::Cell<IEC_TIME> START_STAMP;
};

// The values of TIMER_PHASE.
inline constexpr IEC_SINT kTonIdle = 0;
inline constexpr IEC_SINT kTonTiming = 1;
inline constexpr IEC_SINT kTonElapsed = 2;

namespace plc::ton {
// Sum and difference of two time values, field by field in wrapping 32-bit
// arithmetic, normalised once.
IEC_TIME time_add(const IEC_TIME &a, const IEC_TIME &b);
IEC_TIME time_sub(const IEC_TIME &a, const IEC_TIME &b);
}  // namespace plc::ton

// Private to the module: neither is exported.
extern "C" {
void TON_init__(TON *data__, IEC_BOOL retain);
void TON_body__(TON *data__);
}
