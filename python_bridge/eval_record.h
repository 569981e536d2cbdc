// The records of the Python function blocks: the evaluation record that
// PYTHON_EVAL and PYTHON_POLL instances are, and the PYTHON_GEAR instance that
// carries one as its inner evaluator. Application code instantiates them and
// the host reaches their cells through the debugger by address, so their
// layout is part of the module's interface (pinned in runtime/module_composition.cpp).
#pragma once

#include "runtime/cell.h"

// EXCHANGE_STATE values of an evaluation record.
namespace plc::py {
inline constexpr IEC_DWORD kIdle = 0;      // no request of the record is in the bridge
inline constexpr IEC_DWORD kPosted = 1;    // the request waits for the host
inline constexpr IEC_DWORD kTaken = 2;     // the host is evaluating it
inline constexpr IEC_DWORD kAnswered = 3;  // the answer waits in EXCHANGE_TEXT
}  // namespace plc::py

// The evaluation record: the cells through which a block and the host's
// Python thread exchange one request.
struct PYTHON_EVAL {
    plc::Cell<IEC_BOOL> EN;
    plc::Cell<IEC_BOOL> ENO;
    plc::Cell<IEC_BOOL> REQ;
    plc::Cell<IEC_STRING> COMMAND;
    plc::Cell<IEC_BOOL> DONE;
    plc::Cell<IEC_STRING> ANSWER;
    plc::Cell<IEC_DWORD> EXCHANGE_STATE;
    plc::Cell<IEC_STRING> EXCHANGE_TEXT;
    plc::Cell<IEC_STRING> CAPTURED_COMMAND;
    plc::Cell<IEC_BOOL> REQ_MEMORY;
    plc::Cell<IEC_BOOL> ARMED;
};

// PYTHON_POLL has exactly the evaluation record's cells; only the body differs.
struct PYTHON_POLL : PYTHON_EVAL {};

struct PYTHON_GEAR {
    plc::Cell<IEC_BOOL> EN;
    plc::Cell<IEC_BOOL> ENO;
    plc::Cell<IEC_UINT> RATIO;
    plc::Cell<IEC_BOOL> REQ;
    plc::Cell<IEC_STRING> COMMAND;
    plc::Cell<IEC_BOOL> DONE;
    plc::Cell<IEC_STRING> ANSWER;
    PYTHON_EVAL EVALUATOR;
    plc::Cell<IEC_UINT> SCAN_COUNT;
    plc::Cell<IEC_UINT> COUNT_NEXT;
    plc::Cell<IEC_BOOL> AT_RATIO;
    plc::Cell<IEC_UINT> COUNT_SELECTED;
    plc::Cell<IEC_BOOL> FIRE;
};
