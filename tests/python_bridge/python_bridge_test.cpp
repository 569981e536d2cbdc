// The Python bridge and its blocks, driven scan by scan through the real hooks
// while a host thread runs the PythonIterator loop. The test thread plays the
// scan thread: it calls __retrieve_py_ext, the block bodies and
// __publish_py_ext itself, so each scan's outcome can be checked in place.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "python_bridge/eval_record.h"
#include "python_bridge/py_ext.h"
#include "runtime/cell.h"

using namespace std::chrono_literals;
using plc::get;
using plc::set;
using plc::py::kAnswered;
using plc::py::kIdle;
using plc::py::kPosted;
using plc::py::kTaken;
using plc::py::python_state;

namespace {

constexpr auto kPatience = 10s;

IEC_STRING str(const std::string &s) {
    IEC_STRING v = plc::empty_string();
    v.len = static_cast<uint8_t>(s.size());
    std::memcpy(v.body, s.data(), s.size());
    return v;
}

std::string text(const plc::Cell<IEC_STRING> &c) {
    const IEC_STRING v = get(c);
    return std::string(v.body, v.len < IEC_STR_LEN ? v.len : IEC_STR_LEN);
}

void set_bool(plc::Cell<IEC_BOOL> &c, bool v) { set(c, static_cast<IEC_BOOL>(v)); }

struct Request {
    std::string text;
    void *id;
};

// The host's Python thread: calls PythonIterator in a loop, records every
// request it receives and hands in the answers, either the ones the test
// supplies one by one or, with a responder, computed at once.
class PythonHost {
public:
    using Responder = std::function<std::optional<std::string>(const std::string &)>;

    explicit PythonHost(Responder responder = nullptr) : responder_(std::move(responder)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~PythonHost() { finish(); }

    // Waits for the next request not yet returned by this call.
    std::optional<Request> next_request() {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, kPatience, [&] { return requests_.size() > consumed_ || ended_; }) ||
            requests_.size() <= consumed_) {
            ADD_FAILURE() << "no request reached the host";
            return std::nullopt;
        }
        return requests_[consumed_++];
    }

    // The answer to the request the host is evaluating; nullopt hands in null.
    void answer(std::optional<std::string> a) {
        std::lock_guard lk(mu_);
        answers_.push_back(std::move(a));
        cv_.notify_all();
    }

    std::vector<Request> requests() {
        std::lock_guard lk(mu_);
        return requests_;
    }

    // Waits until PythonIterator has returned null to the loop.
    bool wait_ended() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return ended_; });
    }
    bool end_left_id_alone() {
        std::lock_guard lk(mu_);
        return end_left_id_alone_;
    }

    void finish() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        std::optional<std::string> reply;
        for (;;) {
            void *id = &untouched_;
            char *t = PythonIterator(reply ? reply->data() : nullptr, &id);
            std::unique_lock lk(mu_);
            if (t == nullptr) {
                ended_ = true;
                end_left_id_alone_ = id == &untouched_;
                cv_.notify_all();
                return;
            }
            const std::string request(t);
            requests_.push_back({request, id});
            cv_.notify_all();
            if (responder_) {
                lk.unlock();
                reply = responder_(request);
                continue;
            }
            cv_.wait(lk, [&] { return !answers_.empty() || stopping_; });
            if (answers_.empty()) {
                reply.reset();
            } else {
                reply = std::move(answers_.front());
                answers_.pop_front();
            }
        }
    }

    Responder responder_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    size_t consumed_ = 0;
    std::deque<std::optional<std::string>> answers_;
    bool stopping_ = false;
    bool ended_ = false;
    bool end_left_id_alone_ = false;
    int untouched_ = 0;
    std::thread thread_;
};

class PythonBridge : public ::testing::Test {
protected:
    void SetUp() override {
        python_sem = plat::semaphore_create(1, 1);
        python_wait_sem = plat::semaphore_create(0, 1);
        ASSERT_NE(python_sem, nullptr);
        ASSERT_NE(python_wait_sem, nullptr);
        ASSERT_EQ(__init_py_ext(0, nullptr), 0);
    }
    void TearDown() override {
        __cleanup_py_ext();
        host.reset();
        plat::close(python_wait_sem);
        plat::close(python_sem);
    }

    // One scan that holds the Python lock. The host holds the lock only for
    // moments, so a scan that misses it (and runs no body) is simply retried.
    template <class Body>
    void held_scan(Body &&body) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            __retrieve_py_ext();
            if (python_state() & plc::py::kScanHoldsLock) {
                body();
                __publish_py_ext();
                return;
            }
            __publish_py_ext();
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "no scan got the Python lock";
    }

    // One scan while the Python lock is busy (taken here, as the host would).
    template <class Body>
    void busy_scan(Body &&body) {
        LockPython();
        __retrieve_py_ext();
        EXPECT_EQ(python_state() & plc::py::kScanHoldsLock, 0u);
        body();
        __publish_py_ext();
        UnLockPython();
    }

    // Waits until a record reaches an exchange state, reading it under the lock.
    static bool wait_state(PYTHON_EVAL &r, IEC_DWORD state) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            LockPython();
            const IEC_DWORD s = get(r.EXCHANGE_STATE);
            UnLockPython();
            if (s == state) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static bool posted_in_this_scan() { return (python_state() & plc::py::kRequestPosted) != 0; }

    std::optional<PythonHost> host;
};

// A PYTHON_EVAL request travels to the host and back scan by scan: posted in
// the scan of the rising edge, taken by the host, left alone while it is
// evaluated, collected by the first scan after the answer.
TEST_F(PythonBridge, EvalRoundTripScanByScan) {
    PYTHON_EVAL r{};
    PYTHON_EVAL_init__(&r, 0);
    host.emplace();

    held_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_EQ(get(r.EXCHANGE_STATE), kIdle);

    set(r.COMMAND, str("1+1"));
    set_bool(r.REQ, true);
    held_scan([&] {
        PYTHON_EVAL_body__(&r);
        EXPECT_EQ(get(r.EXCHANGE_STATE), kPosted);
        EXPECT_TRUE(posted_in_this_scan());
        EXPECT_EQ(text(r.EXCHANGE_TEXT), "1+1");
        EXPECT_TRUE(get(r.ARMED));
        EXPECT_FALSE(get(r.DONE));
    });

    const auto req = host->next_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->text, "1+1");
    EXPECT_EQ(req->id, &r);
    EXPECT_EQ(get(r.EXCHANGE_STATE), kTaken);

    for (int i = 0; i < 3; ++i) {
        held_scan([&] {
            PYTHON_EVAL_body__(&r);
            EXPECT_FALSE(posted_in_this_scan());
        });
        EXPECT_EQ(get(r.EXCHANGE_STATE), kTaken);
        EXPECT_FALSE(get(r.DONE));
    }

    host->answer("2");
    ASSERT_TRUE(wait_state(r, kAnswered));
    held_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_TRUE(get(r.DONE));
    EXPECT_EQ(text(r.ANSWER), "2");
    EXPECT_EQ(get(r.EXCHANGE_STATE), kIdle);
    EXPECT_FALSE(get(r.ARMED));

    // REQ still TRUE: no new edge, no new request, DONE holds until REQ falls.
    held_scan([&] {
        PYTHON_EVAL_body__(&r);
        EXPECT_FALSE(posted_in_this_scan());
    });
    EXPECT_TRUE(get(r.DONE));
    set_bool(r.REQ, false);
    held_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_FALSE(get(r.DONE));
    EXPECT_EQ(host->requests().size(), 1u);
}

// A rising edge in a scan whose lock is busy is captured and posted by the
// next scan that holds the lock, with the text captured at the edge, even
// though REQ has fallen and COMMAND has changed since.
TEST_F(PythonBridge, EdgeWhileLockBusyIsPostedLaterWithCapturedText) {
    PYTHON_EVAL r{};
    PYTHON_EVAL_init__(&r, 0);
    host.emplace();

    set(r.COMMAND, str("first"));
    set_bool(r.REQ, true);
    busy_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_TRUE(get(r.ARMED));
    EXPECT_EQ(text(r.CAPTURED_COMMAND), "first");
    EXPECT_EQ(get(r.EXCHANGE_STATE), kIdle);

    set(r.COMMAND, str("second"));
    set_bool(r.REQ, false);
    busy_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_EQ(text(r.CAPTURED_COMMAND), "first");

    held_scan([&] {
        PYTHON_EVAL_body__(&r);
        EXPECT_TRUE(posted_in_this_scan());
    });
    const auto req = host->next_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->text, "first");
}

// While a request is in flight, new edges and a changed COMMAND change
// nothing; after the answer no request follows without a new edge.
TEST_F(PythonBridge, EdgesDuringFlightAreIgnored) {
    PYTHON_EVAL r{};
    PYTHON_EVAL_init__(&r, 0);
    host.emplace();

    set(r.COMMAND, str("x"));
    set_bool(r.REQ, true);
    held_scan([&] { PYTHON_EVAL_body__(&r); });
    ASSERT_TRUE(host->next_request());

    set(r.COMMAND, str("y"));
    set_bool(r.REQ, false);
    held_scan([&] { PYTHON_EVAL_body__(&r); });
    set_bool(r.REQ, true);
    held_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_EQ(text(r.CAPTURED_COMMAND), "x");

    host->answer("done x");
    ASSERT_TRUE(wait_state(r, kAnswered));
    for (int i = 0; i < 3; ++i) held_scan([&] { PYTHON_EVAL_body__(&r); });
    EXPECT_EQ(text(r.ANSWER), "done x");
    EXPECT_TRUE(get(r.DONE));
    EXPECT_FALSE(get(r.ARMED));
    EXPECT_EQ(host->requests().size(), 1u);
}

// PYTHON_POLL posts, collects and posts again in the same call while REQ
// stays TRUE, capturing COMMAND afresh each time.
TEST_F(PythonBridge, PollRearmsAndPostsAgain) {
    PYTHON_POLL p{};
    PYTHON_POLL_init__(&p, 0);
    host.emplace();

    set(p.COMMAND, str("p"));
    set_bool(p.REQ, true);
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        EXPECT_TRUE(posted_in_this_scan());
        EXPECT_FALSE(get(p.ARMED));
    });
    auto req = host->next_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->text, "p");
    host->answer("ok1");
    ASSERT_TRUE(wait_state(p, kAnswered));

    set(p.COMMAND, str("q"));
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        EXPECT_TRUE(get(p.DONE));
        EXPECT_EQ(text(p.ANSWER), "ok1");
        EXPECT_EQ(get(p.EXCHANGE_STATE), kPosted);
        EXPECT_TRUE(posted_in_this_scan());
    });
    req = host->next_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->text, "q");
    EXPECT_EQ(req->id, static_cast<PYTHON_EVAL *>(&p));

    // The next scan that holds the lock without an answer clears DONE; with
    // REQ still TRUE the record re-arms at once, capturing COMMAND anew.
    set(p.COMMAND, str("r"));
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        EXPECT_FALSE(posted_in_this_scan());
    });
    EXPECT_FALSE(get(p.DONE));
    EXPECT_TRUE(get(p.ARMED));
    EXPECT_EQ(text(p.CAPTURED_COMMAND), "r");

    // REQ falls: the armed request still follows the collected answer, and
    // after that nothing more is posted.
    set_bool(p.REQ, false);
    host->answer("ok2");
    ASSERT_TRUE(wait_state(p, kAnswered));
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        EXPECT_TRUE(get(p.DONE));
        EXPECT_TRUE(posted_in_this_scan());
    });
    EXPECT_EQ(text(p.ANSWER), "ok2");
    req = host->next_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->text, "r");
    host->answer("ok3");
    ASSERT_TRUE(wait_state(p, kAnswered));
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        EXPECT_TRUE(get(p.DONE));
        EXPECT_FALSE(posted_in_this_scan());
    });
    EXPECT_EQ(text(p.ANSWER), "ok3");
    held_scan([&] { PYTHON_POLL_body__(&p); });
    EXPECT_FALSE(get(p.DONE));
    EXPECT_EQ(host->requests().size(), 3u);
}

// EN FALSE: ENO falls, no trigger is captured, REQ_MEMORY keeps its value,
// and an answer that arrives meanwhile waits in state 3 for the block.
TEST_F(PythonBridge, DisabledBlockCapturesNothingAndKeepsItsAnswer) {
    for (const int poll : {0, 1}) {
        SCOPED_TRACE(poll ? "PYTHON_POLL" : "PYTHON_EVAL");
        PYTHON_POLL r{};
        PYTHON_POLL_init__(&r, 0);
        auto body = [&] { poll ? PYTHON_POLL_body__(&r) : PYTHON_EVAL_body__(&r); };
        host.emplace();

        set(r.COMMAND, str("in flight"));
        set_bool(r.REQ, true);
        held_scan(body);
        ASSERT_TRUE(host->next_request());

        set_bool(r.EN, false);
        set_bool(r.REQ, false);
        set(r.COMMAND, str("later"));
        held_scan(body);
        EXPECT_FALSE(get(r.ENO));
        EXPECT_TRUE(get(r.REQ_MEMORY));
        host->answer("kept");
        ASSERT_TRUE(wait_state(r, kAnswered));
        set_bool(r.REQ, true);
        for (int i = 0; i < 3; ++i) held_scan(body);
        EXPECT_EQ(get(r.EXCHANGE_STATE), kAnswered);
        EXPECT_FALSE(get(r.DONE));
        EXPECT_EQ(text(r.CAPTURED_COMMAND), "in flight");

        set_bool(r.EN, true);
        set_bool(r.REQ, false);
        held_scan(body);
        EXPECT_TRUE(get(r.ENO));
        EXPECT_TRUE(get(r.DONE));
        EXPECT_EQ(text(r.ANSWER), "kept");
        EXPECT_EQ(get(r.EXCHANGE_STATE), kIdle);

        __cleanup_py_ext();
        host.reset();
        __init_py_ext(0, nullptr);
    }
}

// The answer as the host hands it in and the ANSWER it becomes: cut to 126
// characters, and empty for an empty or a null answer. The text cell's flags
// byte survives every copy.
TEST_F(PythonBridge, AnswersAreCutAndNullIsEmpty) {
    struct Case {
        const char *name;
        std::optional<std::string> answer;
        std::string expected;
    };
    const std::string long200(200, 'L');
    std::string exact127;
    for (int i = 0; i < 127; ++i) exact127.push_back(static_cast<char>('a' + i % 26));
    const Case cases[] = {
        {"200 characters", long200, long200.substr(0, 126)},
        {"short after long", std::string("abc"), "abc"},
        {"127 characters", exact127, exact127.substr(0, 126)},
        {"empty", std::string(), ""},
        {"exactly 126", exact127.substr(1), exact127.substr(1)},
        {"null", std::nullopt, ""},
    };

    PYTHON_EVAL r{};
    PYTHON_EVAL_init__(&r, 0);
    plc::or_flags(r.EXCHANGE_TEXT, plc::kTraced);
    plc::or_flags(r.ANSWER, plc::kTraced);
    host.emplace();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(r.COMMAND, str("give"));
        set_bool(r.REQ, true);
        held_scan([&] { PYTHON_EVAL_body__(&r); });
        ASSERT_TRUE(host->next_request());
        host->answer(c.answer);
        ASSERT_TRUE(wait_state(r, kAnswered));
        held_scan([&] { PYTHON_EVAL_body__(&r); });
        EXPECT_TRUE(get(r.DONE));
        EXPECT_EQ(get(r.ANSWER).len, c.expected.size());
        EXPECT_EQ(text(r.ANSWER), c.expected);
        EXPECT_EQ(plc::flags_of(r.EXCHANGE_TEXT), plc::kTraced);
        EXPECT_EQ(plc::flags_of(r.ANSWER), plc::kTraced);
        set_bool(r.REQ, false);
        held_scan([&] { PYTHON_EVAL_body__(&r); });
    }
}

// The request reaches the host as exactly its length in characters followed
// by a NUL, also at the full 126 characters and when the cell holds stale
// characters behind its length; the cells' flags bytes stay as they were.
TEST_F(PythonBridge, RequestTextIsTerminatedWithoutTouchingFlags) {
    std::string full(126, ' ');
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('A' + i % 26);
    IEC_STRING stale = str("abcdefgh");
    stale.len = 3;

    struct Case {
        const char *name;
        IEC_STRING command;
        std::string expected;
    };
    const Case cases[] = {{"126 characters", str(full), full}, {"stale tail", stale, "abc"}};

    PYTHON_EVAL r{};
    PYTHON_EVAL_init__(&r, 0);
    plc::or_flags(r.EXCHANGE_TEXT, plc::kTraced);
    plc::or_flags(r.CAPTURED_COMMAND, plc::kTraced);
    host.emplace([](const std::string &) { return std::string("ok"); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(r.COMMAND, c.command);
        set_bool(r.REQ, true);
        held_scan([&] { PYTHON_EVAL_body__(&r); });
        const auto req = host->next_request();
        ASSERT_TRUE(req);
        EXPECT_EQ(req->text, c.expected);
        EXPECT_EQ(plc::flags_of(r.EXCHANGE_TEXT), plc::kTraced);
        EXPECT_EQ(plc::flags_of(r.CAPTURED_COMMAND), plc::kTraced);
        ASSERT_TRUE(wait_state(r, kAnswered));
        set_bool(r.REQ, false);
        held_scan([&] { PYTHON_EVAL_body__(&r); });
        EXPECT_EQ(text(r.ANSWER), "ok");
    }
}

// After shutdown PythonIterator returns null, both to the call that waits for
// a request and to any later call, which returns at once and leaves its
// record pointer alone.
TEST_F(PythonBridge, ShutdownReturnsNullToWaitingAndLaterCalls) {
    host.emplace();
    // Give the host time to reach its wait; the outcome is the same if it has not.
    std::this_thread::sleep_for(50ms);
    __cleanup_py_ext();
    ASSERT_TRUE(host->wait_ended());
    EXPECT_TRUE(host->end_left_id_alone());
    EXPECT_TRUE(host->requests().empty());

    int marker = 0;
    void *id = &marker;
    char answer[] = "late answer";
    EXPECT_EQ(PythonIterator(answer, &id), nullptr);
    EXPECT_EQ(id, &marker);
    EXPECT_EQ(PythonIterator(nullptr, &id), nullptr);
    EXPECT_EQ(id, &marker);
}

// Several records want the one request slot. Every request reaches the host
// and every answer goes to the record that asked, including a record that
// sits behind a PYTHON_POLL which re-posts in the very call it collects.
TEST_F(PythonBridge, RecordsSharingTheSlotAllGetTheirAnswers) {
    host.emplace([](const std::string &t) { return "re:" + t; });

    // Two PYTHON_EVAL records whose REQ rise in the same scan.
    PYTHON_EVAL a{}, b{};
    PYTHON_EVAL_init__(&a, 0);
    PYTHON_EVAL_init__(&b, 0);
    set(a.COMMAND, str("a"));
    set(b.COMMAND, str("b"));
    set_bool(a.REQ, true);
    set_bool(b.REQ, true);
    // The scans are bounded by time, not by their number: a poll and a
    // release are a few instructions, and under wine a 100 us sleep may not
    // sleep at all, so thousands of scans can pass before the host thread runs.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && !(get(a.DONE) && get(b.DONE))) {
        held_scan([&] {
            PYTHON_EVAL_body__(&a);
            PYTHON_EVAL_body__(&b);
        });
        std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(get(a.DONE));
    EXPECT_TRUE(get(b.DONE));
    EXPECT_EQ(text(a.ANSWER), "re:a");
    EXPECT_EQ(text(b.ANSWER), "re:b");

    // A busy PYTHON_POLL in front of a PYTHON_EVAL: both keep being served.
    PYTHON_POLL p{};
    PYTHON_POLL_init__(&p, 0);
    set(p.COMMAND, str("poll"));
    set_bool(p.REQ, true);
    PYTHON_EVAL e{};
    PYTHON_EVAL_init__(&e, 0);
    set(e.COMMAND, str("eval"));
    int eval_answers = 0, poll_answers = 0;
    const auto poll_deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < poll_deadline && (eval_answers < 3 || poll_answers < 3)) {
        set_bool(e.REQ, !get(e.DONE));
        held_scan([&] {
            PYTHON_POLL_body__(&p);
            PYTHON_EVAL_body__(&e);
        });
        if (get(p.DONE)) {
            ++poll_answers;
            EXPECT_EQ(text(p.ANSWER), "re:poll");
        }
        if (get(e.DONE) && get(e.REQ)) {
            ++eval_answers;
            EXPECT_EQ(text(e.ANSWER), "re:eval");
        }
        std::this_thread::sleep_for(100us);
    }
    EXPECT_GE(eval_answers, 3);
    EXPECT_GE(poll_answers, 3);

    // A record that waited for the slot and is then disabled does not keep
    // the others out.
    PYTHON_EVAL late{};
    PYTHON_EVAL_init__(&late, 0);
    set(late.COMMAND, str("late"));
    set_bool(late.REQ, true);
    held_scan([&] {
        PYTHON_POLL_body__(&p);
        PYTHON_EVAL_body__(&late);
    });
    set_bool(late.EN, false);
    poll_answers = 0;
    for (int i = 0; i < 20000 && poll_answers < 3; ++i) {
        held_scan([&] {
            PYTHON_POLL_body__(&p);
            PYTHON_EVAL_body__(&late);
        });
        if (get(p.DONE)) ++poll_answers;
        std::this_thread::sleep_for(100us);
    }
    EXPECT_GE(poll_answers, 3);
    for (const Request &r : host->requests()) EXPECT_NE(r.text, "late");
}

// PYTHON_GEAR driven call by call with REQ following a pattern; the host
// answers at once and each answer is collected before the next firing is due.
TEST_F(PythonBridge, GearFiresOnEveryRatioCall) {
    struct Case {
        const char *name;
        IEC_UINT ratio;
        std::string req;  // REQ at each call, 'T' or 'F'
        std::vector<int> posts;
        std::vector<int> done;
    };
    const Case cases[] = {
        {"ratio 3", 3, "TTTTTTTTTTTT", {3, 6, 9, 12}, {4, 7, 10}},
        {"ratio 1 follows edges", 1, "TTTFTT", {1, 5}, {2, 3, 6}},
        {"ratio 2, REQ gates only", 2, "FFFTTTTF", {4, 6}, {5, 7}},
    };
    host.emplace([](const std::string &t) { return "=" + t; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PYTHON_GEAR g{};
        PYTHON_GEAR_init__(&g, 0);
        set(g.RATIO, c.ratio);
        set(g.COMMAND, str("gear"));
        std::vector<int> posts, done;
        for (size_t call = 1; call <= c.req.size(); ++call) {
            set_bool(g.REQ, c.req[call - 1] == 'T');
            held_scan([&] {
                PYTHON_GEAR_body__(&g);
                if (posted_in_this_scan()) posts.push_back(static_cast<int>(call));
            });
            if (get(g.DONE)) done.push_back(static_cast<int>(call));
            EXPECT_TRUE(get(g.ENO));
            if (get(g.EVALUATOR.EXCHANGE_STATE) != kIdle) {
                ASSERT_TRUE(wait_state(g.EVALUATOR, kAnswered));
            }
        }
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(text(g.ANSWER), "=gear");
    }
}

// RATIO 0 fires only when the counter wraps, once in 65536 calls; the counter
// runs while REQ is FALSE, so a REQ raised late still fires at the wrap.
TEST_F(PythonBridge, GearRatioZeroFiresAtTheWrap) {
    host.emplace([](const std::string &) { return std::string("wrapped"); });
    PYTHON_GEAR g{};
    PYTHON_GEAR_init__(&g, 0);
    set(g.COMMAND, str("zero"));
    std::vector<uint32_t> posts;
    for (uint32_t call = 1; call <= 65537; ++call) {
        set_bool(g.REQ, call > 65530);
        held_scan([&] {
            PYTHON_GEAR_body__(&g);
            if (posted_in_this_scan()) posts.push_back(call);
        });
        if (call == 65535) {
            EXPECT_EQ(get(g.SCAN_COUNT), 65535);
        }
        if (call == 65536) {
            EXPECT_TRUE(get(g.AT_RATIO));
            EXPECT_EQ(get(g.SCAN_COUNT), 0);
            ASSERT_TRUE(wait_state(g.EVALUATOR, kAnswered));
        }
    }
    EXPECT_EQ(posts, std::vector<uint32_t>{65536});
    EXPECT_TRUE(get(g.DONE));
    EXPECT_EQ(text(g.ANSWER), "wrapped");
}

// A RATIO lowered below the count lets the counter run on to 65535, wrap,
// and fire when it reaches the new RATIO; from then on it fires normally.
TEST_F(PythonBridge, GearLoweredRatioWrapsFirst) {
    host.emplace([](const std::string &) { return std::string("r"); });
    PYTHON_GEAR g{};
    PYTHON_GEAR_init__(&g, 0);
    set(g.RATIO, IEC_UINT{5});
    set_bool(g.REQ, true);
    std::vector<uint32_t> posts;
    for (uint32_t call = 1; call <= 65540; ++call) {
        if (call == 4) set(g.RATIO, IEC_UINT{2});
        held_scan([&] {
            PYTHON_GEAR_body__(&g);
            if (posted_in_this_scan()) posts.push_back(call);
        });
        if (call == 3) {
            EXPECT_EQ(get(g.SCAN_COUNT), 3);
        }
        if (get(g.EVALUATOR.EXCHANGE_STATE) != kIdle) {
            ASSERT_TRUE(wait_state(g.EVALUATOR, kAnswered));
        }
    }
    EXPECT_EQ(posts, (std::vector<uint32_t>{65538, 65540}));
}

// PYTHON_GEAR with EN FALSE: ENO falls and neither the counter nor the
// evaluator move.
TEST_F(PythonBridge, GearDisabledDoesNothing) {
    host.emplace();
    PYTHON_GEAR g{};
    PYTHON_GEAR_init__(&g, 0);
    set(g.RATIO, IEC_UINT{1});
    set_bool(g.REQ, true);
    set_bool(g.EN, false);
    for (int i = 0; i < 3; ++i) held_scan([&] { PYTHON_GEAR_body__(&g); });
    EXPECT_FALSE(get(g.ENO));
    EXPECT_EQ(get(g.SCAN_COUNT), 0);
    EXPECT_EQ(get(g.COUNT_NEXT), 0);
    EXPECT_FALSE(get(g.FIRE));
    EXPECT_FALSE(get(g.EVALUATOR.REQ));
    EXPECT_FALSE(get(g.EVALUATOR.ARMED));

    set_bool(g.EN, true);
    held_scan([&] {
        PYTHON_GEAR_body__(&g);
        EXPECT_TRUE(posted_in_this_scan());
    });
    EXPECT_TRUE(get(g.ENO));
    // The host thread reads the posted request from the block's cells: the
    // block must outlive that read, so the test ends only once it is done.
    EXPECT_TRUE(host->next_request().has_value());
}

// Initialisation writes every initial value whatever the forced bits, leaves
// the flags alone without retain, and marks every cell (the evaluator's too)
// retained with retain TRUE.
TEST(PythonBlocksInit, InitialValuesAndRetainedFlags) {
    auto record_flags = [](PYTHON_EVAL &r) {
        return std::vector<uint8_t *>{&r.EN.flags, &r.ENO.flags, &r.REQ.flags,
                                      &r.COMMAND.flags, &r.DONE.flags, &r.ANSWER.flags,
                                      &r.EXCHANGE_STATE.flags, &r.EXCHANGE_TEXT.flags, &r.CAPTURED_COMMAND.flags,
                                      &r.REQ_MEMORY.flags, &r.ARMED.flags};
    };
    auto gear_flags = [&](PYTHON_GEAR &g) {
        std::vector<uint8_t *> f{&g.EN.flags, &g.ENO.flags, &g.RATIO.flags, &g.REQ.flags,
                                 &g.COMMAND.flags, &g.DONE.flags, &g.ANSWER.flags, &g.SCAN_COUNT.flags,
                                 &g.COUNT_NEXT.flags, &g.AT_RATIO.flags, &g.COUNT_SELECTED.flags, &g.FIRE.flags};
        for (uint8_t *p : record_flags(g.EVALUATOR)) f.push_back(p);
        return f;
    };
    auto check_record = [](PYTHON_EVAL &r) {
        EXPECT_TRUE(get(r.EN));
        EXPECT_TRUE(get(r.ENO));
        EXPECT_FALSE(get(r.REQ));
        EXPECT_FALSE(get(r.DONE));
        EXPECT_FALSE(get(r.REQ_MEMORY));
        EXPECT_FALSE(get(r.ARMED));
        EXPECT_EQ(get(r.EXCHANGE_STATE), kIdle);
        const IEC_STRING empty = plc::empty_string();
        for (auto *s : {&r.COMMAND, &r.ANSWER, &r.EXCHANGE_TEXT, &r.CAPTURED_COMMAND})
            EXPECT_EQ(std::memcmp(&s->value, &empty, sizeof empty), 0);
    };

    PYTHON_EVAL e;
    PYTHON_POLL p;
    PYTHON_GEAR g;
    // Garbage everywhere, flags included: the forced bit 0x02 is set in 0xAB.
    std::memset(&e, 0xAB, sizeof e);
    std::memset(&p, 0xAB, sizeof p);
    std::memset(&g, 0xAB, sizeof g);
    PYTHON_EVAL_init__(&e, 0);
    PYTHON_POLL_init__(&p, 0);
    PYTHON_GEAR_init__(&g, 0);
    check_record(e);
    check_record(p);
    check_record(g.EVALUATOR);
    EXPECT_TRUE(get(g.EN));
    EXPECT_TRUE(get(g.ENO));
    EXPECT_EQ(get(g.RATIO), 0);
    for (auto *c : {&g.SCAN_COUNT, &g.COUNT_NEXT, &g.COUNT_SELECTED}) EXPECT_EQ(get(*c), 0);
    EXPECT_FALSE(get(g.AT_RATIO));
    EXPECT_FALSE(get(g.FIRE));
    EXPECT_EQ(get(g.COMMAND).len, 0);
    for (uint8_t *f : record_flags(e)) EXPECT_EQ(*f, 0xAB);
    for (uint8_t *f : record_flags(p)) EXPECT_EQ(*f, 0xAB);
    for (uint8_t *f : gear_flags(g)) EXPECT_EQ(*f, 0xAB);

    std::memset(&e, 0, sizeof e);
    std::memset(&p, 0, sizeof p);
    std::memset(&g, 0, sizeof g);
    PYTHON_EVAL_init__(&e, 1);
    PYTHON_POLL_init__(&p, 1);
    PYTHON_GEAR_init__(&g, 1);
    for (uint8_t *f : record_flags(e)) EXPECT_EQ(*f, plc::kRetained);
    for (uint8_t *f : record_flags(p)) EXPECT_EQ(*f, plc::kRetained);
    const auto gf = gear_flags(g);
    EXPECT_EQ(gf.size(), 23u);
    for (uint8_t *f : gf) EXPECT_EQ(*f, plc::kRetained);
}

}  // namespace
