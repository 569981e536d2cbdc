// The PythonIterator loop.
#include "host/session/python_service.h"

#include <cstdio>
#include <future>
#include <vector>

namespace host {

std::string python_announcement() {
    if (build_has_python()) return "";
    return "plc_host: this build has no Python interpreter; every evaluation request gets an empty answer\n";
}

void announce_python() {
    const std::string line = python_announcement();
    if (line.empty()) return;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void PythonService::start() {
    // The interpreter's start-up reads process-wide state (the time zone
    // names among it) that the tool's own threads also use, so the tool goes
    // on only once the interpreter is up.
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, &ready] { loop(ready); });
    started.wait();
}

void PythonService::join() {
    if (thread_.joinable()) thread_.join();
}

std::string PythonService::last_exchange() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void PythonService::loop(std::promise<void> &ready) {
    auto evaluator = make_evaluator();
    ready.set_value();
    // The answer must stay valid until the next call, which hands it in.
    std::vector<char> answer;
    char *handed = nullptr;  // the first call carries no answer
    for (;;) {
        void *record = nullptr;
        char *request = module_.PythonIterator(handed, &record);
        if (!request) break;  // the module is shutting down
        const std::string text(request);
        const std::string result = evaluator->evaluate(text);
        answer.assign(result.begin(), result.end());
        answer.push_back('\0');
        handed = answer.data();
        requests_++;
        {
            std::lock_guard lock(mutex_);
            last_ = "'" + text + "' -> '" + result + "'";
        }
        if (on_evaluated) on_evaluated(text, result);
    }
}

}  // namespace host
