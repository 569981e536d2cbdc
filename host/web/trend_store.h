// The trend's history, kept on the tool's side so that a page opened or
// reloaded later shows the past and every page shows the same: for each pen
// (up to 16 charted variables, shared by every page), a ring of its changes.
//
// A point is made only when a pen's value changes, so a pen that changes at
// every scan keeps `capacity` scans and a steadier one much longer. A point
// takes 16 bytes (host time in milliseconds, tick, the value's image of up
// to 8 bytes); the ring grows as points come, up to its capacity, which the
// serve command sets to an hour of scans at the run's period, at least
// 72,000 (an hour at 50 ms) and at most 360,000 (an hour at 10 ms): at most
// 1.15 MB a pen and 18.4 MB for 16 at the default period, 92 MB for 16 at
// 10 ms or less. STRING variables cannot be pens.
//
// add() runs on the command's thread (the serve pump); the HTTP threads read
// copies. Neither holds the lock longer than a copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/session/snapshot.h"

namespace host::web {

class TrendStore {
public:
    static constexpr size_t kMaxPens = 16;
    static constexpr size_t kPointBytes = 16;

    struct Point {
        uint32_t ms = 0;     // host time in milliseconds
        uint32_t tick = 0;   // the scan counter of the snapshot
        uint64_t image = 0;  // the value's bytes, little-endian
    };
    struct Series {
        const Variable *variable = nullptr;
        std::vector<Point> points;  // oldest first
    };

    explicit TrendStore(size_t capacity_per_pen);

    // The ring's capacity for a run of this base period (see above).
    static size_t capacity_for_period(double period_ms);

    // Sets the pens; a pen that stays keeps its history. Fails (with the
    // reason) for too many pens or a STRING.
    bool set_pens(const std::vector<const Variable *> &pens, std::string &error);
    std::vector<const Variable *> pens() const;
    // Counts every change of the pens, so a page can tell the list changed.
    uint64_t pens_version() const;

    void add(const Snapshot &snapshot);

    // Each pen's points, oldest first; with since_ms, only newer ones.
    std::vector<Series> history(uint32_t since_ms = 0) const;
    // The newest snapshot's tick and time seen (milliseconds).
    std::pair<uint32_t, uint32_t> latest() const;

    size_t capacity() const { return capacity_; }
    size_t bytes() const;  // held by the rings now
    size_t max_bytes() const { return kMaxPens * capacity_ * kPointBytes; }

    // A pen's point as the chart draws it: BOOL 0 or 1, TIME in seconds.
    static double number(const Variable &v, uint64_t image);
    static std::string text(const Variable &v, uint64_t image);

private:
    struct Ring {
        const Variable *variable = nullptr;
        std::vector<Point> points;
        size_t head = 0;  // the oldest point once the ring is full
        bool has_last = false;
        uint64_t last = 0;
    };
    static std::vector<Point> ordered(const Ring &ring, uint32_t since_ms);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Ring> rings_;
    uint64_t version_ = 0;
    uint32_t latest_tick_ = 0, latest_ms_ = 0;
};

}  // namespace host::web
