// What a Sparkplug node or host application is told on the command line: the
// broker, the names, the credentials (read from a file, never from the
// command line) and the node's tuning file. Parsed and checked before the
// module loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/module/manifest.h"

namespace host::mqtt {

struct BrokerUrl {
    bool tls = false;  // mqtts://
    std::string host;
    int port = 1883;
    // "mqtt://HOST:PORT", for messages.
    std::string text() const;
};

// "mqtt://HOST[:PORT]" (port 1883 by default) or "mqtts://HOST[:PORT]" (8883);
// an IPv6 address in brackets. mqtts:// is refused where this build has no
// TLS (the Windows build).
std::optional<BrokerUrl> parse_broker_url(std::string_view text, std::string &error);

// Whether this build's MQTT library can make TLS connections.
bool tls_available();

// A user name and its password: the first two lines of a file.
struct Credentials {
    std::string username;
    std::string password;
};
std::optional<Credentials> read_credentials(const std::string &path, std::string &error);

// The node's tuning (--mqtt-options): a few lines of "KEY VALUE",
//   publish-period DURATION   how often NDATA goes out (default: the base period)
//   buffer N                  changes kept while the broker is away (default 100000)
//   data-qos 0|1              the MQTT QoS of NDATA (default 0, as Sparkplug B has it)
//   deadband NAME DELTA       a REAL or LREAL change is published only beyond DELTA
// with # comments and blank lines.
struct NodeTuning {
    std::optional<double> publish_period_s;
    size_t buffer = 100000;
    int data_qos = 0;
    std::map<uint32_t, double> deadband;  // by variable index
};
inline constexpr size_t kMaxBuffer = 10000000;
std::optional<NodeTuning> read_node_tuning(const std::string &path, const Manifest &manifest, std::string &error);

struct NodeSettings {
    BrokerUrl broker;
    std::string ca_file;  // mqtts://: the certificate authorities (default: the system's)
    std::optional<Credentials> credentials;
    std::string group;
    std::string node;          // default: the host name
    std::string primary_host;  // empty: births go out at once
    bool writable = false;     // NCMD may force variables
    NodeTuning tuning;
    double base_period_s = 0.05;  // the publish period unless the tuning sets one
    // ms since 1970 at host time 0 of a simulated run (its epoch); none in
    // real time, where the wall clock at the start counts.
    std::optional<int64_t> virtual_epoch_ms;
};

struct FleetSettings {
    BrokerUrl broker;
    std::string ca_file;
    std::optional<Credentials> credentials;
    std::string group;
    std::string host_id;             // empty: no STATE is published
    std::optional<double> duration;  // seconds; none runs until interrupted
};

}  // namespace host::mqtt
