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
    int64_t nanoseconds() const {
        if (virtual_ns_) return virtual_ns_->load(std::memory_order_relaxed);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_).count();
    }
    double seconds() const { return static_cast<double>(nanoseconds()) / 1e9; }
    // Call before any other thread reads the clock.
    void follow(const std::atomic<int64_t> *virtual_ns) { virtual_ns_ = virtual_ns; }

private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    const std::atomic<int64_t> *virtual_ns_ = nullptr;
};

}  // namespace host
