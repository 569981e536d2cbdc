// The Python bridge through the built module, as a host and an application
// unit outside the module see it: blocks initialised and run through the
// exported functions, a host thread in the PythonIterator loop, and the
// module's own stopPLC ending that loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module_loader.h"
#include "python_bridge/eval_record.h"

using namespace std::chrono_literals;

namespace {

struct Exports {
    explicit Exports(const ModuleLoader &m)
        : start(m.get<int (*)(int, char **)>("startPLC")),
          stop(m.get<void (*)()>("stopPLC")),
          retrieve(m.get<void (*)()>("__retrieve_py_ext")),
          publish(m.get<void (*)()>("__publish_py_ext")),
          iterate(m.get<char *(*)(char *, void **)>("PythonIterator")),
          eval_init(m.get<void (*)(PYTHON_EVAL *, IEC_BOOL)>("PYTHON_EVAL_init__")),
          eval_body(m.get<void (*)(PYTHON_EVAL *)>("PYTHON_EVAL_body__")),
          poll_init(m.get<void (*)(PYTHON_POLL *, IEC_BOOL)>("PYTHON_POLL_init__")),
          poll_body(m.get<void (*)(PYTHON_POLL *)>("PYTHON_POLL_body__")),
          gear_init(m.get<void (*)(PYTHON_GEAR *, IEC_BOOL)>("PYTHON_GEAR_init__")),
          gear_body(m.get<void (*)(PYTHON_GEAR *)>("PYTHON_GEAR_body__")),
          ticktime(m.get<uint64_t *>("common_ticktime__")) {}
    bool complete() const {
        return start && stop && retrieve && publish && iterate && eval_init && eval_body && poll_init &&
               poll_body && gear_init && gear_body && ticktime;
    }
    int (*start)(int, char **);
    void (*stop)();
    void (*retrieve)();
    void (*publish)();
    char *(*iterate)(char *, void **);
    void (*eval_init)(PYTHON_EVAL *, IEC_BOOL);
    void (*eval_body)(PYTHON_EVAL *);
    void (*poll_init)(PYTHON_POLL *, IEC_BOOL);
    void (*poll_body)(PYTHON_POLL *);
    void (*gear_init)(PYTHON_GEAR *, IEC_BOOL);
    void (*gear_body)(PYTHON_GEAR *);
    uint64_t *ticktime;
};

IEC_STRING str(const char *s) {
    IEC_STRING v = plc::empty_string();
    v.len = static_cast<uint8_t>(std::strlen(s));
    std::memcpy(v.body, s, v.len);
    return v;
}

std::string text(const plc::Cell<IEC_STRING> &c) {
    const IEC_STRING v = plc::get(c);
    return std::string(v.body, v.len);
}

TEST(PythonBridgeModule, BlocksRoundTripAndStopEndsTheHostLoop) {
    ModuleLoader module(PLC_MODULE_PATH);
    ASSERT_TRUE(module.loaded());
    const Exports x(module);
    ASSERT_TRUE(x.complete());

    // A base period of an hour: the module's own scan thread stays in its
    // first wait, and this thread runs the scans.
    *x.ticktime = 3600ull * 1000000000ull;
    ASSERT_EQ(x.start(0, nullptr), 0);

    std::atomic<bool> host_ended{false};
    std::atomic<int> served{0};
    std::thread host([&] {
        std::string reply;
        bool have_reply = false;
        for (;;) {
            void *id = nullptr;
            char *t = x.iterate(have_reply ? reply.data() : nullptr, &id);
            if (t == nullptr) break;
            reply = std::string("py:") + t;
            have_reply = true;
            served.fetch_add(1);
        }
        host_ended.store(true);
    });

    PYTHON_EVAL e{};
    PYTHON_POLL p{};
    PYTHON_GEAR g{};
    x.eval_init(&e, 0);
    x.poll_init(&p, 0);
    x.gear_init(&g, 0);
    plc::set(e.COMMAND, str("eval"));
    plc::set(e.REQ, IEC_BOOL{1});
    plc::set(p.COMMAND, str("poll"));
    plc::set(p.REQ, IEC_BOOL{1});
    plc::set(g.COMMAND, str("gear"));
    plc::set(g.RATIO, IEC_UINT{2});
    plc::set(g.REQ, IEC_BOOL{1});

    int poll_answers = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(plc::get(e.DONE) && poll_answers >= 2 && text(g.ANSWER) == "py:gear")) {
        x.retrieve();
        x.eval_body(&e);
        x.poll_body(&p);
        x.gear_body(&g);
        x.publish();
        if (plc::get(p.DONE)) ++poll_answers;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(plc::get(e.DONE));
    EXPECT_EQ(text(e.ANSWER), "py:eval");
    EXPECT_GE(poll_answers, 2);
    EXPECT_EQ(text(p.ANSWER), "py:poll");
    EXPECT_EQ(text(g.ANSWER), "py:gear");

    // stopPLC runs the module's last scan and its clean-up, which ends the
    // host's loop with null.
    x.stop();
    host.join();
    EXPECT_TRUE(host_ended.load());
    EXPECT_GE(served.load(), 4);
}

}  // namespace
