// The LOGGER function block: writes one message into the module's log on every
// rising edge of REQ.
#pragma once

#include <cstddef>

#include "runtime/cell.h"

struct LOGGER {
    plc::Cell<IEC_BOOL> EN;
    plc::Cell<IEC_BOOL> ENO;
    plc::Cell<IEC_BOOL> REQ;
    plc::Cell<IEC_STRING> MESSAGE;
    // The log level, 0 to 3, as a 32-bit level number.
    plc::Cell<int32_t> SEVERITY;
    // REQ as it was at the previous enabled call, for the edge detection.
    plc::Cell<IEC_BOOL> REQ_MEMORY;
};

// The instance crosses the module's interface by address, so its layout is
// pinned; it is the same on 32-bit and 64-bit targets.
static_assert(sizeof(IEC_STRING) == 127);
static_assert(sizeof(plc::Cell<IEC_STRING>) == 128);
static_assert(sizeof(plc::Cell<int32_t>) == 8 && alignof(plc::Cell<int32_t>) == 4);
static_assert(offsetof(LOGGER, EN) == 0);
static_assert(offsetof(LOGGER, ENO) == 2);
static_assert(offsetof(LOGGER, REQ) == 4);
static_assert(offsetof(LOGGER, MESSAGE) == 6);
static_assert(offsetof(LOGGER, SEVERITY) == 136);
static_assert(offsetof(LOGGER, REQ_MEMORY) == 144);
static_assert(sizeof(LOGGER) == 148 && alignof(LOGGER) == 4);
