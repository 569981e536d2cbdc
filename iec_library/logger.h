// The LOGGER function block: writes one message into the module's log on every
// rising edge of REQ.
#pragma once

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
