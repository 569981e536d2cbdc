// Which records of one log level a concurrent test may require to be intact.
//
// A writer copies its record after it has reserved it, so one that is held up
// between the two (preempted, on a busy machine) can still be writing when the
// ring has come round to the same bytes again: it lands on newer records,
// which are then no longer intact, even after it has returned. The log allows
// this; a test must not take it for a fault.
//
// Around each call of LogMessage at the level, a writer reports the level's
// count before the call (which the record's index cannot be below) and after
// it. Between the two the call counts as running. A call during which so many
// records were reserved that the ring may have come round raises a mark to
// the count after it: every record it may have landed on was reserved before
// it returned. The mark is raised before the call stops counting as running,
// so a reader never misses both.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

class HeldUpWriters {
public:
    // longest_record: the most bytes one record of these writers takes in
    // the ring, header included; ring: the ring's size in bytes.
    HeldUpWriters(unsigned writers, uint32_t longest_record, uint32_t ring)
        : floor_(writers), calls_(writers), longest_(longest_record), ring_(ring) {}

    void before_call(unsigned writer, uint32_t count) {
        floor_[writer].store(count);
        calls_[writer].fetch_add(1);  // odd: running
    }
    void after_call(unsigned writer, uint32_t count) {
        if (!fit(floor_[writer].load(), count)) {
            uint32_t below = overrun_below_.load();
            while (below < count && !overrun_below_.compare_exchange_weak(below, count)) {
            }
        }
        calls_[writer].fetch_add(1);  // even: accounted for
    }

    // Taken before a read of index, which no call yet to start can reserve:
    // the oldest index whose record may be being copied during the read.
    uint32_t oldest_in_flight(uint32_t index) const {
        uint32_t oldest = index;
        for (size_t w = 0; w < calls_.size(); ++w) {
            if (calls_[w].load() % 2 == 1) oldest = std::min(oldest, floor_[w].load());
        }
        return oldest;
    }

    // Taken after the read, with the level's count at that moment: the
    // record cannot have been reached by a record still being copied, by a
    // newer one or by a held-up writer, so it must read back as written.
    bool must_be_intact(uint32_t index, uint32_t oldest, uint32_t count_after) const {
        return fit(oldest, count_after) && index >= overrun_below_.load();
    }

    // Records below this index may have been overwritten by a held-up writer.
    uint32_t overrun_below() const { return overrun_below_.load(); }

private:
    // Whether the records from first up to (not including) end fit in the
    // ring together.
    bool fit(uint32_t first, uint32_t end) const {
        return static_cast<uint64_t>(end - first) * longest_ <= ring_;
    }

    std::vector<std::atomic<uint32_t>> floor_;
    std::vector<std::atomic<uint32_t>> calls_;
    std::atomic<uint32_t> overrun_below_{0};
    const uint32_t longest_;
    const uint32_t ring_;
};
