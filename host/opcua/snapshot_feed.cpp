#include "host/opcua/snapshot_feed.h"

namespace host::opcua {

void SnapshotFeed::push(const Snapshot &snap) {
    ScanUpdate update;
    update.tick = snap.tick;
    update.host_time = snap.host_seconds();
    update.changes = snap.changes;
    update.full = resend_;
    for (const auto &[index, value] : snap.values) {
        auto it = last_.find(index);
        if (it == last_.end()) {
            last_.emplace(index, value);
        } else if (it->second != value) {
            it->second = value;
        } else if (!update.full) {
            continue;
        }
        update.values.emplace_back(index, value);
    }
    if (update.full || snap.forced != last_forced_) {
        last_forced_ = snap.forced;
        update.forced = snap.forced;
    }
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
        ++dropped_;
        resend_ = true;
        return;
    }
    queue_.push_back(std::move(update));
    resend_ = false;
}

std::vector<ScanUpdate> SnapshotFeed::take() {
    std::vector<ScanUpdate> out;
    std::lock_guard lock(mutex_);
    out.swap(queue_);
    return out;
}

uint64_t SnapshotFeed::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace host::opcua
