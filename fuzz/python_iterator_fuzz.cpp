// Fuzz target: the Python bridge with host answers of any length and content.
//
// A host thread serves the bridge the way a host's Python thread does: it
// calls PythonIterator in a loop and hands in, with each call, the next answer
// of the input: none (null), a text of the input's own bytes, or a long text
// of up to 5000 characters. The fuzzing thread plays the scan: it takes the
// Python lock as the runtime does before the program, runs a PYTHON_EVAL, a
// PYTHON_POLL and a PYTHON_GEAR whose inputs (REQ, COMMAND with any length
// byte, EN, RATIO) and forced cells come from the input, and releases the lock
// as the runtime does after the program. After a scan that posted a request
// it waits until the host thread has received the request and handed its
// answer in, so that each input plays out the same way.
//
// Checks: the text the host receives is the request's text (at most 126
// characters, whatever the length byte says) and is terminated; the answer
// that arrives in EXCHANGE_TEXT is the host's text cut to 126 characters (an
// absent answer empty), a forced length staying as forced; the record named to
// the host is the one that posted; the host thread returns from PythonIterator
// with null once the bridge shuts down; the Python lock is free at the end.
// Every record is a heap block of its exact size.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "platform/platform.h"
#include "python_bridge/eval_record.h"
#include "python_bridge/py_ext.h"
#include "velmora_plc.h"

namespace {

using Answer = std::optional<std::string>;

struct Delivery {
    void *record;
    std::string text;
    const Answer *answer_given;  // the answer handed in with the next call
};

std::mutex mu;
std::vector<Delivery> deliveries;
std::atomic<bool> host_done{false};

void host_thread(const std::vector<Answer> *answers) {
    size_t next = 0;
    char *answer = nullptr;
    for (;;) {
        void *id = nullptr;
        char *text = PythonIterator(answer, &id);
        if (!text) break;
        const Answer *given = next < answers->size() ? &(*answers)[next++] : nullptr;
        {
            std::lock_guard<std::mutex> lock(mu);
            deliveries.push_back({id, std::string(text), given});
        }
        answer = (given && *given) ? const_cast<char *>((*given)->c_str()) : nullptr;
    }
    host_done.store(true);
}

// Waits for a condition the host thread brings about; a bridge that never
// gets there is a hang of the module.
template <class Pred>
void await(Pred pred, const char *what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) fuzz::fail(what, __FILE__, __LINE__);
        std::this_thread::yield();
    }
}

std::vector<Answer> parse_answers(fuzz::Input in) {
    std::vector<Answer> out;
    while (!in.empty() && out.size() < 256) {
        switch (in.u8() % 4) {
            case 0: out.emplace_back(std::nullopt); break;
            case 1: {
                // A long answer of printable characters.
                const size_t n = in.u16() % 5000;
                std::string s(n, 'a');
                for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + n) % 90);
                out.emplace_back(std::move(s));
                break;
            }
            case 2: out.emplace_back(std::string()); break;
            default: {
                // The input's own bytes, up to the first zero byte.
                const std::vector<uint8_t> b = in.bytes(in.u8());
                out.emplace_back(std::string(reinterpret_cast<const char *>(b.data()), b.size()).c_str());
                break;
            }
        }
    }
    return out;
}

// The block instances, zeroed as static instances of an application are:
// initialisation sets values but never clears a flag bit.
struct Records {
    std::unique_ptr<PYTHON_EVAL> eval{new PYTHON_EVAL()};
    std::unique_ptr<PYTHON_POLL> poll{new PYTHON_POLL()};
    std::unique_ptr<PYTHON_GEAR> gear{new PYTHON_GEAR()};
    PYTHON_EVAL *record(unsigned i) {
        switch (i % 3) {
            case 0: return eval.get();
            case 1: return poll.get();
            default: return &gear->EVALUATOR;
        }
    }
};

// The C-string view of a STRING cell as the host would see it: at most 126
// characters, and no further than the first zero byte.
std::string as_text(const IEC_STRING &s) {
    const size_t n = s.len < IEC_STR_LEN ? s.len : IEC_STR_LEN;
    return std::string(s.body, s.body + n).c_str();
}

void set_string(plc::Cell<IEC_STRING> &cell, fuzz::Input &in) {
    IEC_STRING s;
    const std::vector<uint8_t> b = in.exact(sizeof s);
    std::memcpy(&s, b.data(), sizeof s);
    plc::set(cell, s);
}

// Forces one of a record's cells to input bytes, or releases it. The exchange
// state is never forced: a record whose state does not move is held for ever,
// as the bridge is specified, and the target would wait for it.
void force_cell(PYTHON_EVAL &r, fuzz::Input &in) {
    const uint8_t what = in.u8();
    const bool force = what & 0x80;
    auto apply = [&](auto &cell) {
        if (!force) {
            plc::and_flags(cell, static_cast<uint8_t>(~plc::kForced));
            return;
        }
        const std::vector<uint8_t> b = in.exact(sizeof cell.value);
        plc::atomic_copy_to(&cell.value, b.data(), sizeof cell.value);
        plc::or_flags(cell, plc::kForced);
    };
    switch (what % 8) {
        case 0: apply(r.COMMAND); break;
        case 1: apply(r.ANSWER); break;
        case 2: apply(r.EXCHANGE_TEXT); break;
        case 3: apply(r.CAPTURED_COMMAND); break;
        case 4: apply(r.DONE); break;
        case 5: apply(r.ARMED); break;
        case 6: apply(r.REQ_MEMORY); break;
        default: apply(r.REQ); break;
    }
}

void scan(Records &rs) {
    __retrieve_py_ext();
    PYTHON_EVAL_body__(rs.eval.get());
    PYTHON_POLL_body__(rs.poll.get());
    PYTHON_GEAR_body__(rs.gear.get());
    // What each record would hand to the host, read before the lock is
    // released (the host may take the request at once).
    IEC_STRING before[3];
    bool text_forced[3];
    for (unsigned i = 0; i < 3; ++i) {
        before[i] = plc::load_value(rs.record(i)->EXCHANGE_TEXT.value);
        text_forced[i] = plc::is_forced(rs.record(i)->EXCHANGE_TEXT);
    }
    const bool posted = plc::py::python_state() & plc::py::kRequestPosted;
    size_t delivered;
    {
        std::lock_guard<std::mutex> lock(mu);
        delivered = deliveries.size();
    }
    __publish_py_ext();
    if (!posted) return;

    // The host receives the request, then hands its answer in.
    await(
        [&] {
            std::lock_guard<std::mutex> lock(mu);
            return deliveries.size() > delivered;
        },
        "a posted request never reached the host");
    Delivery d;
    {
        std::lock_guard<std::mutex> lock(mu);
        FUZZ_CHECK(deliveries.size() == delivered + 1);
        d = deliveries.back();
    }
    unsigned which = 3;
    for (unsigned i = 0; i < 3; ++i)
        if (d.record == rs.record(i)) which = i;
    FUZZ_CHECK(which < 3);
    PYTHON_EVAL &r = *rs.record(which);
    FUZZ_CHECK(d.text == as_text(before[which]));
    FUZZ_CHECK(d.text.size() <= IEC_STR_LEN);

    await([&] { return plc::get(r.EXCHANGE_STATE) == plc::py::kAnswered; }, "an answer was never stored");
    // The host thread releases the lock before it waits again.
    await(
        [] {
            if (plat::wait(python_sem, 0) != plat::kWaitOk) return false;
            plat::semaphore_release(python_sem);
            return true;
        },
        "the host thread kept the Python lock");

    const IEC_STRING after = plc::load_value(r.EXCHANGE_TEXT.value);
    const Answer *given = d.answer_given;
    const bool has_text = given && *given;
    const std::string answer = has_text ? **given : std::string();
    if (!text_forced[which]) {
        const size_t want = answer.size() < IEC_STR_LEN ? answer.size() : IEC_STR_LEN;
        FUZZ_CHECK(after.len == want);
        FUZZ_CHECK(std::memcmp(after.body, answer.data(), want) == 0);
    } else {
        FUZZ_CHECK(after.len == before[which].len);
        if (has_text) {
            const size_t n = after.len < IEC_STR_LEN ? after.len : IEC_STR_LEN;
            for (size_t i = 0; i < n; ++i)
                FUZZ_CHECK(after.body[i] == (i < answer.size() ? answer[i] : '\0'));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    python_sem = plat::semaphore_create(1, 1);
    python_wait_sem = plat::semaphore_create(0, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const size_t answers_size = in.u16() % 2048;
    const std::vector<uint8_t> answer_bytes = in.bytes(answers_size);
    const std::vector<Answer> answers = parse_answers(fuzz::Input(answer_bytes.data(), answer_bytes.size()));

    Records rs;
    PYTHON_EVAL_init__(rs.eval.get(), 0);
    PYTHON_POLL_init__(rs.poll.get(), 0);
    PYTHON_GEAR_init__(rs.gear.get(), 0);
    __init_py_ext(0, nullptr);
    deliveries.clear();
    host_done.store(false);
    std::thread host(host_thread, &answers);

    unsigned ops = 0, scans = 0;
    while (!in.empty() && ops++ < 512) {
        const uint8_t op = in.u8();
        PYTHON_EVAL &r = *rs.record(in.u8());
        switch (op % 6) {
            case 0: plc::set(r.REQ, static_cast<IEC_BOOL>(in.u8() & 1)); break;
            case 1: set_string(r.COMMAND, in); break;
            case 2: plc::set(r.EN, static_cast<IEC_BOOL>(in.u8() % 4 != 0)); break;
            case 3: force_cell(r, in); break;
            case 4:
                plc::set(rs.gear->RATIO, static_cast<IEC_UINT>(in.u8() % 5));
                plc::set(rs.gear->REQ, static_cast<IEC_BOOL>(in.u8() & 1));
                set_string(rs.gear->COMMAND, in);
                break;
            default: {
                const unsigned n = 1 + in.u8() % 4;
                for (unsigned i = 0; i < n && scans < 256; ++i, ++scans) scan(rs);
                break;
            }
        }
    }

    // Shutdown: the host thread's call returns null and the loop ends.
    __cleanup_py_ext();
    await([] { return host_done.load(); }, "PythonIterator did not return after the shutdown");
    host.join();
    FUZZ_CHECK(PythonIterator(nullptr, nullptr) == nullptr);
    // The lock is free, and no wake-up is left for the next input.
    FUZZ_CHECK(plat::wait(python_sem, 0) == plat::kWaitOk);
    plat::semaphore_release(python_sem);
    while (plat::wait(python_wait_sem, 0) == plat::kWaitOk) {
    }
    return 0;
}
