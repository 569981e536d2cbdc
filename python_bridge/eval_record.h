// The records of the Python function blocks: the evaluation record that
// PYTHON_EVAL and PYTHON_POLL instances are, and the PYTHON_GEAR instance that
// carries one as its inner evaluator. Application code instantiates them and
// the host reaches their cells through the debugger by address, so their
// layout is part of the module's interface and is pinned below.
#pragma once

#include <cstddef>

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

// The layouts hold for 32-bit and 64-bit builds alike: nothing in them is
// wider than 4 bytes or pointer-sized.
static_assert(std::is_standard_layout_v<PYTHON_EVAL> && std::is_standard_layout_v<PYTHON_POLL> &&
              std::is_standard_layout_v<PYTHON_GEAR>);
static_assert(offsetof(PYTHON_EVAL, EN) == 0);
static_assert(offsetof(PYTHON_EVAL, ENO) == 2);
static_assert(offsetof(PYTHON_EVAL, REQ) == 4);
static_assert(offsetof(PYTHON_EVAL, COMMAND) == 6);
static_assert(offsetof(PYTHON_EVAL, DONE) == 134);
static_assert(offsetof(PYTHON_EVAL, ANSWER) == 136);
static_assert(offsetof(PYTHON_EVAL, EXCHANGE_STATE) == 264);
static_assert(offsetof(PYTHON_EVAL, EXCHANGE_TEXT) == 272);
static_assert(offsetof(PYTHON_EVAL, CAPTURED_COMMAND) == 400);
static_assert(offsetof(PYTHON_EVAL, REQ_MEMORY) == 528);
static_assert(offsetof(PYTHON_EVAL, ARMED) == 530);
static_assert(sizeof(PYTHON_EVAL) == 532 && alignof(PYTHON_EVAL) == 4);
static_assert(sizeof(PYTHON_POLL) == sizeof(PYTHON_EVAL) && alignof(PYTHON_POLL) == 4);

static_assert(offsetof(PYTHON_GEAR, EN) == 0);
static_assert(offsetof(PYTHON_GEAR, ENO) == 2);
static_assert(offsetof(PYTHON_GEAR, RATIO) == 4);
static_assert(offsetof(PYTHON_GEAR, REQ) == 8);
static_assert(offsetof(PYTHON_GEAR, COMMAND) == 10);
static_assert(offsetof(PYTHON_GEAR, DONE) == 138);
static_assert(offsetof(PYTHON_GEAR, ANSWER) == 140);
static_assert(offsetof(PYTHON_GEAR, EVALUATOR) == 268);
static_assert(offsetof(PYTHON_GEAR, SCAN_COUNT) == 800);
static_assert(offsetof(PYTHON_GEAR, COUNT_NEXT) == 804);
static_assert(offsetof(PYTHON_GEAR, AT_RATIO) == 808);
static_assert(offsetof(PYTHON_GEAR, COUNT_SELECTED) == 810);
static_assert(offsetof(PYTHON_GEAR, FIRE) == 814);
static_assert(sizeof(PYTHON_GEAR) == 816 && alignof(PYTHON_GEAR) == 4);
