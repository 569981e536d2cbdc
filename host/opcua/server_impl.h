// The inside of the OPC UA server, shared by its parts: the server itself
// (server.cpp), its address space and the values in it (nodes.cpp), and who
// may do what (access.cpp). Everything here is touched only by the server's
// own thread once the run has begun, except the feed.
#pragma once

#include <open62541.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/opcua/address_model.h"
#include "host/opcua/server.h"
#include "host/opcua/snapshot_feed.h"

namespace host::opcua {

// One variable node of the controller: its value as the server shows it.
struct NodeState {
    const ModelVariable *model = nullptr;
    UA_NodeId id = UA_NODEID_NULL;
    UA_NodeId forced_id = UA_NODEID_NULL;
    std::vector<Bytes> images;  // per element, as in the newest snapshot
    UA_DataValue value;         // what reads and monitored items see
    bool has_value = false;
    bool forced = false;
    bool lost = false;   // a device that drives it has lost its link
    bool dirty = false;  // changed by the scan being applied
};

struct DeviceNodes {
    UA_NodeId connected, errors, last_error, poll_rate;
    DeviceHealth shown;
};

struct Server::Impl {
    Impl(const Manifest &manifest, ServerSettings settings);
    ~Impl();

    const Manifest &manifest;
    ServerSettings settings;
    AddressModel model;
    UA_Server *server = nullptr;
    UA_Logger logger{};
    bool configuring = true;  // the library's warnings about a half-made configuration are not shown
    Runner *runner = nullptr;

    std::vector<NodeState> nodes;  // never resized after the nodes are made
    // Per manifest index, its node and its place in the node's elements.
    std::vector<std::pair<NodeState *, size_t>> by_index;

    SnapshotFeed feed{kFeedCapacity};
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool applying = false;  // the server's own writes of a scan are under way
    bool started = false;

    // The scans applied so far.
    bool seen_scan = false;
    uint32_t last_tick = 0;
    UA_DateTime last_stamp = 0;
    uint64_t missed = 0;
    std::deque<std::pair<uint32_t, double>> recent;  // (tick, host time) over about a second
    double period_shown_at = -1;
    int64_t anchor_ns = 0;  // UTC nanoseconds of host time 0

    UA_NodeId scan_count_id, observed_period_id, missed_id, devices_id;
    std::map<std::string, DeviceNodes> devices;
    std::set<uint32_t> lost_inputs;

    // nodes.cpp
    bool add_nodes(std::string &error);
    bool add_all_nodes(std::string &error);
    bool building = false;  // the address space is being made
    void apply(std::vector<ScanUpdate> &updates);
    // The inputs' status for scans from the one whose request count is
    // `changes` on, and with full the devices' objects too.
    void refresh_devices(bool full, uint64_t changes);
    uint64_t applied_changes = 0;  // the request count of the newest scan applied
    UA_DateTime stamp(double host_time) const;
    bool is_variable(const void *context) const {
        return !nodes.empty() && context >= static_cast<const void *>(nodes.data()) &&
               context < static_cast<const void *>(nodes.data() + nodes.size());
    }
    UA_StatusCode client_write(NodeState &node, const void *session_context, const UA_NumericRange *range,
                               const UA_DataValue &value);

    // access.cpp
    bool set_up_access(UA_ServerConfig &config, std::string &error);
    bool may_write(const void *session_context) const;

    void run();
};

// The server's part of the thread's state, from inside a library callback.
inline Server::Impl &impl_of(UA_Server *server) {
    return *static_cast<Server::Impl *>(UA_Server_getConfig(server)->context);
}

}  // namespace host::opcua
