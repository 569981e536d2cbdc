// The Python bridge: carries evaluation requests from the blocks on the scan
// thread to the host's Python thread, and the answers back.
//
// The Python lock guards the request slot, the indexes and the exchange cells
// of the record in the slot. The scan only ever polls that lock: it holds it
// from __retrieve_py_ext to __publish_py_ext when it could take it at once,
// and otherwise does no exchange in that scan. The host thread holds it only
// for the bookkeeping inside PythonIterator, never while it evaluates.
#include "python_bridge/py_ext.h"

#include <atomic>
#include <cstddef>

#include "python_bridge/eval_record.h"
#include "runtime/cell.h"

using namespace plc::py;

namespace {

// Written by the scan thread and by the clean-up, read by the host thread
// without the lock. PythonState, EvalFBs and the two Current_* indexes keep
// the names the bridge's design gives them, so the code reads against that
// design term for term.
//
// The labels name the partner of each ordered access: [publish:S] pairs with
// [read:S], for PythonState as a thread other than its writer reads it. The
// relaxed accesses name what orders them instead: [lock] the Python lock,
// whose release and take order everything done while it is held; [own] a
// thread reading back what it wrote itself.
std::atomic<uint32_t> PythonState{0};

// The request slot and its two indexes. They are only touched with the Python
// lock held, which orders them between the threads; they are atomics so that
// the accesses are defined in the language as well, and relaxed is enough.
constexpr uint32_t kSlotCount = 1;
std::atomic<PYTHON_EVAL *> EvalFBs[kSlotCount];
std::atomic<uint32_t> Current_PLC_EvalFB{0};
std::atomic<uint32_t> Current_Python_EvalFB{0};

// With one slot, a record that wants to post while another record's request
// is in the slot is held back: it stays armed and tries again in a later scan.
// So that a record that re-posts in the very call in which it collects its
// answer (PYTHON_POLL) cannot crowd out another one for ever, the first record
// held back becomes next in line, and no other record may post until it has.
// A record next in line that stops asking (it is no longer called in a scan
// that holds the lock, or is no longer armed) gives up its place. Both are
// touched by the scan thread only.
PYTHON_EVAL *next_in_line = nullptr;
bool next_in_line_called = false;

// The NUL-terminated copy of the request that PythonIterator returns. A cell's
// STRING has no room for a terminator behind 126 characters (the flags byte
// follows), and a forced text need not be terminated at all, so the host gets
// its text from here. Written and read only by the host's Python thread.
char request_text[IEC_STR_LEN + 1];

// [lock] Both, with every access to the Current_* indexes below.
PYTHON_EVAL *load_slot(uint32_t index) { return EvalFBs[index].load(std::memory_order_relaxed); }
void store_slot(uint32_t index, PYTHON_EVAL *record) {
    EvalFBs[index].store(record, std::memory_order_relaxed);
}

// Length of a STRING cell's value, limited to the characters the cell has.
size_t string_length(const plc::Cell<IEC_STRING> &cell) {
    const size_t n = plc::relaxed_load(cell.value.len);
    return n < IEC_STR_LEN ? n : IEC_STR_LEN;
}

// Stores the host's answer into EXCHANGE_TEXT. A null answer empties the text.
// Otherwise the length becomes the answer's, cut to 126 characters, and that
// many characters are copied, padded with NUL where the answer is shorter. A
// forced cell keeps its forced length; its characters still receive the copy.
void store_answer(plc::Cell<IEC_STRING> &text, const char *answer) {
    if (answer == nullptr) {
        if (!plc::is_forced(text)) plc::relaxed_store(text.value.len, uint8_t{0});
        return;
    }
    size_t answer_len = 0;
    while (answer_len < IEC_STR_LEN && answer[answer_len] != '\0') ++answer_len;
    if (!plc::is_forced(text)) plc::relaxed_store(text.value.len, static_cast<uint8_t>(answer_len));
    const size_t n = string_length(text);
    char chars[IEC_STR_LEN];
    for (size_t i = 0; i < n; ++i) chars[i] = i < answer_len ? answer[i] : '\0';
    plc::atomic_copy_to(text.value.body, chars, n);
}

// Hands the request text to the host: NUL-terminates it in the cell where the
// cell has room and is not forced, and fills the host's copy.
char *hand_out_request(plc::Cell<IEC_STRING> &text) {
    const size_t n = string_length(text);
    if (!plc::is_forced(text) && n < IEC_STR_LEN)
        plc::relaxed_store(text.value.body[n], '\0');
    plc::atomic_copy_from(request_text, text.value.body, n);
    request_text[n] = '\0';
    return request_text;
}

}  // namespace

namespace plc::py {
// [read:S] Pairs with every [publish:S]: the caller, on another thread than
// the scan's, sees the state bits with what was stored before them.
uint32_t python_state() { return PythonState.load(std::memory_order_acquire); }
}  // namespace plc::py

extern "C" {

PLC_API int __init_py_ext(int, char **) {
    // [lock] Also before the scan thread exists: starting it orders these.
    Current_Python_EvalFB.store(0, std::memory_order_relaxed);
    Current_PLC_EvalFB.store(0, std::memory_order_relaxed);
    // [publish:S] Pairs with [read:S]: a Python thread that reads the state
    // of the new run sees the indexes reset above.
    PythonState.store(0, std::memory_order_release);
    for (uint32_t i = 0; i < kSlotCount; ++i) store_slot(i, nullptr);
    next_in_line = nullptr;
    next_in_line_called = false;
    return 0;
}

PLC_API void __retrieve_py_ext(void) {
    // [publish:S] Pairs with the [read:S] of python_state().
    PythonState.store(TryLockPython() ? kScanHoldsLock : 0u, std::memory_order_release);
}

PLC_API void __publish_py_ext(void) {
    // [own] The scan thread's own stores of this scan.
    const uint32_t state = PythonState.load(std::memory_order_relaxed);
    if ((state & kScanHoldsLock) == 0) return;
    // A record next in line that did not ask in this scan gives up its place.
    if (!next_in_line_called) next_in_line = nullptr;
    next_in_line_called = false;
    if (state & kRequestPosted) UnBlockPythonCommands();
    UnLockPython();
}

PLC_API void __cleanup_py_ext(void) {
    // [publish:S] Pairs with the [read:S] in PythonIterator: a Python thread
    // that finds the shutdown, woken below or calling again, returns at once.
    PythonState.store(kShutdown, std::memory_order_release);
    UnBlockPythonCommands();
}

PLC_API void __PythonEvalFB(int poll, PYTHON_EVAL *data__) {
    using plc::get;
    using plc::set;
    PYTHON_EVAL &d = *data__;

    // Trigger and capture, whether or not this scan holds the lock.
    const IEC_BOOL req = get(d.REQ);
    if (!req) set(d.DONE, IEC_BOOL{0});
    if (req && (poll != 0 || !get(d.REQ_MEMORY))) {
        if (!get(d.ARMED)) {
            set(d.ARMED, IEC_BOOL{1});
            set(d.CAPTURED_COMMAND, get(d.COMMAND));
        }
    }
    set(d.REQ_MEMORY, req);

    // [own] Stored by this scan's __retrieve_py_ext.
    if ((PythonState.load(std::memory_order_relaxed) & kScanHoldsLock) == 0) return;

    if (get(d.EXCHANGE_STATE) == kAnswered) {
        set(d.ANSWER, get(d.EXCHANGE_TEXT));
        set(d.DONE, IEC_BOOL{1});
        set(d.EXCHANGE_STATE, kIdle);
        if (poll == 0) set(d.ARMED, IEC_BOOL{0});
    } else if (poll != 0) {
        set(d.DONE, IEC_BOOL{0});
    }

    // Post the captured request, unless the slot is taken or another record
    // is next in line; then the record stays armed and asks again later.
    const bool wants_to_post = get(d.ARMED) && get(d.EXCHANGE_STATE) == kIdle;
    if (next_in_line == &d) {
        next_in_line_called = true;
        if (!wants_to_post) next_in_line = nullptr;
    }
    if (!wants_to_post) return;
    const uint32_t slot = Current_PLC_EvalFB.load(std::memory_order_relaxed);  // [lock]
    if (load_slot(slot) != nullptr || (next_in_line != nullptr && next_in_line != &d)) {
        if (next_in_line == nullptr) {
            next_in_line = &d;
            next_in_line_called = true;
        }
        return;
    }
    if (next_in_line == &d) next_in_line = nullptr;

    store_slot(slot, &d);
    set(d.EXCHANGE_TEXT, get(d.CAPTURED_COMMAND));
    if (poll == 0)
        set(d.DONE, IEC_BOOL{0});
    else
        set(d.ARMED, IEC_BOOL{0});
    set(d.EXCHANGE_STATE, kPosted);
    // [own] Read back by __publish_py_ext; the host learns of the request
    // from the wake-up and the lock, not from this bit.
    PythonState.fetch_or(kRequestPosted, std::memory_order_relaxed);
    Current_PLC_EvalFB.store(0, std::memory_order_relaxed);  // [lock]
}

PLC_API char *PythonIterator(char *result, void **id) {
    // [read:S] Pairs with the clean-up's [publish:S].
    if (PythonState.load(std::memory_order_acquire) & kShutdown) return nullptr;
    LockPython();
    // [lock] Here and for every index and slot access below.
    PYTHON_EVAL *record = load_slot(Current_Python_EvalFB.load(std::memory_order_relaxed));

    // This call carries the answer to the record the host has been evaluating.
    if (record != nullptr && plc::get(record->EXCHANGE_STATE) == kTaken) {
        store_answer(record->EXCHANGE_TEXT, result);
        store_slot(Current_Python_EvalFB.load(std::memory_order_relaxed), nullptr);
        plc::set(record->EXCHANGE_STATE, kAnswered);
        Current_Python_EvalFB.store(0, std::memory_order_relaxed);
        record = load_slot(0);
    }

    // Wait, without the lock, until a scan has posted a request.
    while (record == nullptr || plc::get(record->EXCHANGE_STATE) != kPosted) {
        UnLockPython();
        if (WaitPythonCommands() != 0) return nullptr;
        // [read:S] Pairs with the clean-up's [publish:S].
        if (PythonState.load(std::memory_order_acquire) & kShutdown) return nullptr;
        LockPython();
        record = load_slot(Current_Python_EvalFB.load(std::memory_order_relaxed));
    }

    plc::set(record->EXCHANGE_STATE, kTaken);
    char *text = hand_out_request(record->EXCHANGE_TEXT);
    *id = record;
    UnLockPython();
    return text;
}

}  // extern "C"
