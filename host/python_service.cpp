// The PythonIterator loop.
#include "host/python_service.h"

#include <vector>

namespace host {

void PythonService::start() {
    thread_ = std::thread([this] { loop(); });
}

void PythonService::join() {
    if (thread_.joinable()) thread_.join();
}

std::string PythonService::last_exchange() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void PythonService::loop() {
    auto evaluator = make_evaluator();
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
