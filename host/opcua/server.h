// The OPC UA server of a run (open62541): the controller's variables as an
// address space, subscriptions that deliver every scan's change with the
// scan's time stamp, writes that force, and secured sessions with users.
//
// It runs on a thread of its own. The collecting thread only hands it each
// snapshot through a SnapshotFeed; the server's thread applies the scans in
// their order, one write per changed variable, so that a monitored item
// queues each change as its own notification, and then serves the network.
// Nothing a client does reaches the module but through the debug session's
// force and release, which take only the session's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/base/listen_address.h"
#include "host/module/manifest.h"
#include "host/opcua/users.h"
#include "host/run/runner.h"

namespace host::opcua {

struct ServerSettings {
    ListenAddress address;
    bool writable = false;          // --opcua-writable
    std::optional<UserFile> users;  // --opcua-users
    std::string trust_dir;          // --opcua-trust
    bool trust_any = false;         // --opcua-trust-any
    std::string state_dir;          // where the certificate is kept
    double period_ms = 50;          // the base period: the shortest publishing interval
    // A simulated run: time stamps are the virtual time from this epoch
    // (seconds since 1970); otherwise the host's clock, anchored at the start.
    std::optional<int64_t> epoch_seconds;
    std::string tool_version;
    std::string module_name;  // the module's file name
    std::string plc_id;       // the identity set before the start, if any
};

// The server's stated limits (docs/opcua.md).
inline constexpr unsigned kMaxSessions = 32;
inline constexpr unsigned kMaxSecureChannels = 40;
inline constexpr unsigned kMaxSubscriptions = 64;
inline constexpr unsigned kMaxSubscriptionsPerSession = 8;
inline constexpr unsigned kMaxMonitoredItems = 8192;
inline constexpr unsigned kMaxMonitoredItemsPerSubscription = 2048;
inline constexpr unsigned kMaxQueueSize = 1000;
inline constexpr size_t kFeedCapacity = 8192;  // scans queued for the server's thread

class Server {
public:
    Server(const Manifest &manifest, ServerSettings settings);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Makes the identity and the address space and binds the address; on
    // failure fills error. Before the module starts.
    bool open(std::string &error);
    int port() const { return port_; }
    const std::string &endpoint() const { return endpoint_; }

    // Ties the server to the run: every variable is traced, each snapshot
    // is fed to the server, and its thread runs while the run does.
    void attach(Runner &runner);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = -1;
    std::string endpoint_;
};

}  // namespace host::opcua
