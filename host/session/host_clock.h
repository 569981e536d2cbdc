// The host time of every row a run shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host {

// Seconds since the host started the module: the host time of every row. In
// a simulated run the clock follows the run's virtual time instead.
class HostClock {
public:
    void start() { origin_ = std::chrono::steady_clock::now(); }
    double seconds() const {
        if (virtual_ns_) return static_cast<double>(virtual_ns_->load(std::memory_order_relaxed)) / 1e9;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    }
    // Call before any other thread reads the clock.
    void follow(const std::atomic<int64_t> *virtual_ns) { virtual_ns_ = virtual_ns; }

private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    const std::atomic<int64_t> *virtual_ns_ = nullptr;
};

}  // namespace host
