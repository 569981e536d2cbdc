// Hands each decoded snapshot to every connected stream client without ever
// waiting for one: each client has a bounded queue of its own, and a client
// that falls behind loses its oldest snapshots (and counts them) instead of
// holding up the tool's collection of snapshots.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/session/debug_session.h"

namespace host::web {

using SnapshotPtr = std::shared_ptr<const Snapshot>;

class StreamClient {
public:
    StreamClient(size_t capacity, unsigned every) : capacity_(capacity), every_(every) {}

    // Moves the queued snapshots into out without waiting. Returns false once
    // the hub is closed: the stream should end.
    bool take(std::vector<SnapshotPtr> &out);

    // wake is called (on the collecting thread, so it must return at once)
    // when a snapshot arrives at an empty queue and when the hub closes; the
    // reader then takes everything queued.
    void set_waker(std::function<void()> wake);

    // Snapshots this client lost because its queue was full.
    uint64_t dropped() const;

private:
    friend class StreamHub;
    void offer(const SnapshotPtr &snapshot);
    void close();

    const size_t capacity_;
    const unsigned every_;
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    std::deque<SnapshotPtr> queue_;
    uint64_t seen_ = 0;
    uint64_t dropped_ = 0;
    bool closed_ = false;
};

class StreamHub {
public:
    StreamHub(size_t capacity_per_client, size_t max_clients)
        : capacity_(capacity_per_client), max_clients_(max_clients) {}

    // A new client that receives every every-th snapshot from now on; null
    // when the hub is closed or already serves max_clients.
    std::shared_ptr<StreamClient> subscribe(unsigned every);
    void unsubscribe(const std::shared_ptr<StreamClient> &client);

    // Queues the snapshot for every client and keeps it as the newest. Takes
    // each client's lock only for a queue push, never for any network write.
    void publish(const SnapshotPtr &snapshot);

    // The newest snapshot, waiting up to timeout for the first one.
    SnapshotPtr latest(std::chrono::milliseconds timeout) const;

    // Ends every stream and refuses new ones.
    void close();

    bool closed() const;
    size_t clients() const;
    // Snapshots lost by clients that are gone, plus those of the current ones.
    uint64_t dropped() const;

private:
    const size_t capacity_;
    const size_t max_clients_;
    mutable std::mutex mutex_;
    mutable std::condition_variable first_;
    std::vector<std::shared_ptr<StreamClient>> clients_;
    SnapshotPtr latest_;
    uint64_t dropped_by_gone_ = 0;
    bool closed_ = false;
};

}  // namespace host::web
