// The standard-input reading thread.
#include "host/ui/line/input.h"

#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace host {

struct LineInput::Shared {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool closed = false;
};

LineInput::LineInput() : shared_(std::make_shared<Shared>()) {
    std::thread([s = shared_] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(s->mutex);
            s->lines.push_back(line);
        }
        std::lock_guard lock(s->mutex);
        s->closed = true;
    }).detach();
}

std::vector<std::string> LineInput::take(bool &closed) {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> out(shared_->lines.begin(), shared_->lines.end());
    shared_->lines.clear();
    closed = shared_->closed;
    return out;
}

}  // namespace host
