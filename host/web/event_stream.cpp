// The event stream of snapshots.
#include "host/web/event_stream.h"

#include "host/web/json_codec.h"

namespace host::web {

EventStream::EventStream(StreamHub &hub, std::shared_ptr<StreamClient> client, std::vector<const Variable *> variables,
                         const Manifest &manifest)
    : hub_(hub), client_(std::move(client)), variables_(std::move(variables)), manifest_(manifest) {}

void EventStream::start(std::function<void()> wake) { client_->set_waker(std::move(wake)); }

bool EventStream::next(std::string &out) {
    if (!started_) {
        // A browser that loses the stream tries again after a second.
        out = "retry: 1000\n\n";
        started_ = true;
    }
    std::vector<SnapshotPtr> batch;
    if (!client_->take(batch)) return false;
    // A comment line when nothing arrived finds a peer that went away even
    // when no snapshot comes.
    if (batch.empty() && out.empty()) out = ": idle\n\n";
    const uint64_t dropped = client_->dropped();
    for (const SnapshotPtr &snap : batch) {
        Json event = snapshot_json(*snap, variables_, manifest_);
        event["dropped"] = dropped;
        out += "data: " + to_text(event) + "\n\n";
    }
    return true;
}

void EventStream::finished() {
    if (finished_) return;
    finished_ = true;
    // The waker refers to the server's connection, which is going away.
    client_->set_waker(nullptr);
    hub_.unsubscribe(client_);
}

}  // namespace host::web
