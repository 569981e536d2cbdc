// The Python function blocks PYTHON_EVAL, PYTHON_POLL and PYTHON_GEAR. The
// first two are thin bodies over the bridge's evaluation step; PYTHON_GEAR
// counts its calls and pulses an inner PYTHON_EVAL on every RATIO-th one.
#include "iec_library/standard_functions.h"
#include "python_bridge/eval_record.h"
#include "runtime/cell.h"

namespace {

// The initial writes overwrite forced cells too, without clearing the force. With retain set, the
// exchange cells are marked retained along with the inputs and outputs.
void init_record(PYTHON_EVAL &d, bool retain) {
    const IEC_STRING empty = plc::empty_string();
    plc::init(d.EN, IEC_BOOL{1}, retain);
    plc::init(d.ENO, IEC_BOOL{1}, retain);
    plc::init(d.REQ, IEC_BOOL{0}, retain);
    plc::init(d.COMMAND, empty, retain);
    plc::init(d.DONE, IEC_BOOL{0}, retain);
    plc::init(d.ANSWER, empty, retain);
    plc::init(d.EXCHANGE_STATE, plc::py::kIdle, retain);
    plc::init(d.EXCHANGE_TEXT, empty, retain);
    plc::init(d.CAPTURED_COMMAND, empty, retain);
    // Starting at FALSE makes a REQ that is already TRUE on the first enabled call count as a
    // rising edge.
    plc::init(d.REQ_MEMORY, IEC_BOOL{0}, retain);
    plc::init(d.ARMED, IEC_BOOL{0}, retain);
}

// While EN is FALSE the evaluation step is skipped, so DONE, ANSWER and REQ_MEMORY keep their
// values and an answer that has arrived waits in the record until a later enabled call.
void run_record(PYTHON_EVAL &d, int poll) {
    if (!plc::get(d.EN)) {
        plc::set(d.ENO, IEC_BOOL{0});
        return;
    }
    plc::set(d.ENO, IEC_BOOL{1});
    __PythonEvalFB(poll, &d);
}

}  // namespace

extern "C" {

PLC_API void PYTHON_EVAL_init__(PYTHON_EVAL *data__, IEC_BOOL retain) { init_record(*data__, retain != 0); }

// Poll 0 arms one request per rising edge of REQ.
PLC_API void PYTHON_EVAL_body__(PYTHON_EVAL *data__) { run_record(*data__, 0); }

PLC_API void PYTHON_POLL_init__(PYTHON_POLL *data__, IEC_BOOL retain) { init_record(*data__, retain != 0); }

// Poll 1 needs no edge: while REQ stays TRUE, the record arms again once its previous request has
// been posted.
PLC_API void PYTHON_POLL_body__(PYTHON_POLL *data__) { run_record(*data__, 1); }

PLC_API void PYTHON_GEAR_init__(PYTHON_GEAR *data__, IEC_BOOL retain) {
    PYTHON_GEAR &d = *data__;
    const bool r = retain != 0;
    const IEC_STRING empty = plc::empty_string();
    plc::init(d.EN, IEC_BOOL{1}, r);
    plc::init(d.ENO, IEC_BOOL{1}, r);
    plc::init(d.RATIO, IEC_UINT{0}, r);
    plc::init(d.REQ, IEC_BOOL{0}, r);
    plc::init(d.COMMAND, empty, r);
    plc::init(d.DONE, IEC_BOOL{0}, r);
    plc::init(d.ANSWER, empty, r);
    PYTHON_EVAL_init__(&d.EVALUATOR, retain);
    plc::init(d.SCAN_COUNT, IEC_UINT{0}, r);
    plc::init(d.COUNT_NEXT, IEC_UINT{0}, r);
    plc::init(d.AT_RATIO, IEC_BOOL{0}, r);
    plc::init(d.COUNT_SELECTED, IEC_UINT{0}, r);
    plc::init(d.FIRE, IEC_BOOL{0}, r);
}

// With RATIO 3 and REQ TRUE, COUNT_NEXT runs 1, 2, 3; the third call sets FIRE and stores 0 in
// SCAN_COUNT. The count advances whether or not REQ is TRUE, so REQ only matters on the call that
// reaches RATIO.
PLC_API void PYTHON_GEAR_body__(PYTHON_GEAR *data__) {
    using plc::get;
    using plc::set;
    PYTHON_GEAR &d = *data__;
    if (!get(d.EN)) {
        set(d.ENO, IEC_BOOL{0});
        return;
    }
    set(d.ENO, IEC_BOOL{1});
    // Every value is read back from its cell, so a forced cell drives the
    // steps after it with its forced value.
    set(d.COUNT_NEXT, ADD__UINT__UINT(1, nullptr, 2, get(d.SCAN_COUNT), IEC_UINT{1}));
    set(d.AT_RATIO, EQ__BOOL__UINT(1, nullptr, 2, get(d.RATIO), get(d.COUNT_NEXT)));
    set(d.COUNT_SELECTED, get(d.AT_RATIO) ? IEC_UINT{0} : get(d.COUNT_NEXT));
    set(d.SCAN_COUNT, get(d.COUNT_SELECTED));
    set(d.FIRE, AND__BOOL__BOOL(1, nullptr, 2, get(d.AT_RATIO), get(d.REQ)));
    set(d.EVALUATOR.REQ, get(d.FIRE));
    set(d.EVALUATOR.COMMAND, get(d.COMMAND));
    // Called on every enabled pass, not just when FIRE is TRUE: the FALSE passes reset the
    // evaluator's edge memory, and later passes post a held-back request and collect the answer.
    PYTHON_EVAL_body__(&d.EVALUATOR);
    set(d.DONE, get(d.EVALUATOR.DONE));
    set(d.ANSWER, get(d.EVALUATOR.ANSWER));
}

}  // extern "C"
