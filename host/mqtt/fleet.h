// A Sparkplug B host application that follows every node of one group: which
// are online (from births and deaths with matching bdSeq), their mode and
// state, scan rate, forces active and last message. It asks a node for a new
// birth when a seq is missed or data comes from a node whose birth it has
// not seen, and publishes its own STATE when it has a host id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/mqtt/client.h"
#include "host/mqtt/settings.h"
#include "host/mqtt/sparkplug.h"

namespace host::mqtt {

struct NodeStatus {
    std::string name;
    bool online = false;
    std::optional<uint64_t> bdseq;  // of the newest birth
    std::string mode, state;        // the MODE and STATE variables, as text
    double scan_rate = 0;
    uint64_t forces = 0;
    uint64_t last_message_ms = 0;  // by this machine's clock
    uint64_t messages = 0;
    uint64_t seq_gaps = 0;
    uint64_t rebirths_asked = 0;
};

class FleetMonitor {
public:
    explicit FleetMonitor(FleetSettings settings);
    ~FleetMonitor();

    // Called for every change a viewer shows: "birth", "death", "data" (the
    // mode, state or forces changed), "gap" (a seq was missed and a rebirth
    // asked for), "unknown" (data before any birth; a rebirth asked for).
    std::function<void(const NodeStatus &, const std::string &event)> on_event;
    // The link's own news, for standard error.
    std::function<void(const std::string &)> on_notice;

    bool start(std::string &error);
    // Serves the connection for up to timeout_ms, reconnecting after a loss.
    void poll(int timeout_ms);
    // Publishes the host's offline state and leaves.
    void finish();

    const std::map<std::string, NodeStatus> &nodes() const { return nodes_; }
    bool connected() const { return connected_; }

private:
    struct Known {
        std::map<uint64_t, std::pair<std::string, DataType>> aliases;  // of the newest birth
        std::optional<unsigned> seq;
        double last_rebirth_request = -1e9;
    };

    void message(const std::string &topic, std::string_view payload);
    void apply(NodeStatus &status, const Metric &metric, const std::string &name);
    void ask_rebirth(const std::string &node, Known &known);
    void connect();

    FleetSettings settings_;
    std::unique_ptr<Client> client_;
    bool connected_ = false;
    bool connecting_ = false;
    double next_attempt_ = 0;
    double backoff_ = 0;
    uint64_t state_timestamp_ = 0;
    std::map<std::string, NodeStatus> nodes_;
    std::map<std::string, Known> known_;
};

// A metric's value as text.
std::string metric_text(const Metric &metric);

}  // namespace host::mqtt
