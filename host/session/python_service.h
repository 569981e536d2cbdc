// The Python evaluation service: one host thread that runs the module's
// PythonIterator loop from the start to the stop, evaluating every request
// text and handing the answer back with the next call.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/module/module.h"

namespace host {

// Evaluates request texts. Made and used on the service thread only.
class Evaluator {
public:
    virtual ~Evaluator() = default;
    virtual std::string evaluate(const std::string &text) = 0;
};

// The evaluator of this build: embedded Python where the build has it, else
// one that answers every request with an empty text.
std::unique_ptr<Evaluator> make_evaluator();
bool build_has_python();
const char *python_description();

// Says once, at the start, on standard error with the tool's other messages,
// how this build answers Python requests.
void announce_python();
// The same line; empty when the build has Python.
std::string python_announcement();

class PythonService {
public:
    explicit PythonService(const Module &module) : module_(module) {}
    ~PythonService() { join(); }

    // Starts the thread and returns once its evaluator is ready; the module
    // must have been started.
    void start();
    // Call after stopPLC, whose shutdown ends the loop.
    void join();

    // Called on the service thread after each evaluation.
    std::function<void(const std::string &request, const std::string &answer)> on_evaluated;

    uint64_t requests() const { return requests_.load(); }
    std::string last_exchange() const;

private:
    void loop(std::promise<void> &ready);

    const Module &module_;
    std::thread thread_;
    std::atomic<uint64_t> requests_{0};
    mutable std::mutex mutex_;
    std::string last_;
};

}  // namespace host
