// What the OPC UA server learns of each scan, handed from the collecting
// thread to the server's own thread. The collector gives every snapshot to
// push(), which keeps only the values that changed since the one before (a
// whole snapshot is copied only after a gap) and queues them under a lock
// held for one push_back; it never waits for the server. When the server
// falls behind by a whole queue, the newest scans are dropped, the gap shows
// in the scan counter, and the next scan queued carries every value again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/session/snapshot.h"

namespace host::opcua {

struct ScanUpdate {
    uint32_t tick = 0;
    double host_time = 0;
    uint64_t changes = 0;                            // the snapshot's count of the session's requests
    bool full = false;                               // values holds every traced variable
    std::vector<std::pair<uint32_t, Bytes>> values;  // changed since the scan before, in index order
    std::optional<std::set<uint32_t>> forced;        // when the forced set changed
};

class SnapshotFeed {
public:
    explicit SnapshotFeed(size_t capacity) : capacity_(capacity) {}

    // On the collecting thread, for every snapshot.
    void push(const Snapshot &snap);

    // On the server's thread: the scans queued since the last call, oldest first.
    std::vector<ScanUpdate> take();

    // Scans dropped because the queue was full.
    uint64_t dropped() const;

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<ScanUpdate> queue_;
    uint64_t dropped_ = 0;

    // The collector's own record of the last snapshot; only push() touches it.
    std::map<uint32_t, Bytes> last_;
    std::set<uint32_t> last_forced_;
    bool resend_ = true;
};

}  // namespace host::opcua
