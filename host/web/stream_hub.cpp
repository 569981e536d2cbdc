// Per-client snapshot queues of the web monitor's event streams.
#include "host/web/stream_hub.h"

#include <algorithm>

namespace host::web {

bool StreamClient::take(std::vector<SnapshotPtr> &out) {
    std::lock_guard lock(mutex_);
    out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return !closed_;
}

uint64_t StreamClient::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void StreamClient::set_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void StreamClient::offer(const SnapshotPtr &snapshot) {
    // The waker is called under the lock so that it cannot run after the
    // reader has replaced it; it only posts a note and returns.
    std::lock_guard lock(mutex_);
    if (closed_ || seen_++ % every_ != 0) return;
    if (queue_.size() >= capacity_) {
        // The newest values matter most to a monitor that has fallen behind.
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(snapshot);
    // A reader that has not taken the earlier ones has been told already.
    if (queue_.size() == 1 && wake_) wake_();
}

void StreamClient::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (wake_) wake_();
}

std::shared_ptr<StreamClient> StreamHub::subscribe(unsigned every) {
    std::lock_guard lock(mutex_);
    if (closed_ || clients_.size() >= max_clients_) return nullptr;
    // Zero becomes 1 because offer takes a remainder by this number.
    auto client = std::make_shared<StreamClient>(capacity_, every == 0 ? 1 : every);
    clients_.push_back(client);
    return client;
}

void StreamHub::unsubscribe(const std::shared_ptr<StreamClient> &client) {
    std::lock_guard lock(mutex_);
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) return;
    // Kept before the client goes, so the hub's total never falls; a repeated unsubscribe returns
    // above and adds nothing.
    dropped_by_gone_ += client->dropped();
    clients_.erase(it);
}

void StreamHub::publish(const SnapshotPtr &snapshot) {
    std::vector<std::shared_ptr<StreamClient>> clients;
    {
        std::lock_guard lock(mutex_);
        latest_ = snapshot;
        // The copied pointers keep clients alive while offers run outside the hub's lock; one just
        // unsubscribed may still get this snapshot.
        clients = clients_;
    }
    first_.notify_all();
    for (const auto &client : clients) client->offer(snapshot);
}

SnapshotPtr StreamHub::latest(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Null means none arrived before the timeout or close; a closed hub still returns its last
    // snapshot.
    first_.wait_for(lock, timeout, [&] { return latest_ != nullptr || closed_; });
    return latest_;
}

void StreamHub::close() {
    std::vector<std::shared_ptr<StreamClient>> clients;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the copy, so a concurrent subscribe is either in the copy or
        // refused.
        closed_ = true;
        clients = clients_;
    }
    first_.notify_all();
    for (const auto &client : clients) client->close();
}

bool StreamHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

size_t StreamHub::clients() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

uint64_t StreamHub::dropped() const {
    std::lock_guard lock(mutex_);
    uint64_t total = dropped_by_gone_;
    for (const auto &client : clients_) total += client->dropped();
    return total;
}

}  // namespace host::web
