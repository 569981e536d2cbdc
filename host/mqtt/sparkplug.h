// Sparkplug B 3.0 as the node and the host application use it: the topics,
// the datatypes, and a payload with its metrics, encoded to and decoded from
// the protobuf wire form (nanopb, sparkplug_b.proto).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::mqtt {

// The datatypes of Sparkplug B that the tool uses.
enum class DataType : uint32_t {
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
};

// A metric's value in the form the wire carries: the integers as their bits
// (signed ones as two's complement, zero-extended), or a real, a flag or a
// text, as the datatype says.
struct MetricValue {
    uint64_t bits = 0;
    double real = 0;
    bool flag = false;
    std::string text;
};

struct Metric {
    std::optional<std::string> name;
    std::optional<uint64_t> alias;
    std::optional<uint64_t> timestamp;  // ms since 1970-01-01 UTC
    DataType datatype = DataType::Int32;
    bool has_datatype = false;
    bool historical = false;
    bool is_null = false;
    bool has_value = false;
    MetricValue value;

    // The value as a signed number (the Int types sign-extended from their width).
    int64_t as_signed() const;
};

struct Payload {
    std::optional<uint64_t> timestamp;
    std::optional<uint64_t> seq;
    std::vector<Metric> metrics;
};

// Sets the value and its datatype.
Metric metric_bool(std::string name, bool value);
Metric metric_u64(std::string name, uint64_t value);
Metric metric_double(std::string name, double value);
Metric metric_string(std::string name, std::string value);

std::string encode(const Payload &payload);
// Decodes a payload; an empty optional when the bytes are not one.
std::optional<Payload> decode(std::string_view bytes);

// "spBv1.0/GROUP/TYPE/NODE"
std::string node_topic(const std::string &group, std::string_view type, const std::string &node);
// "spBv1.0/STATE/HOST_ID"
std::string state_topic(const std::string &host_id);

struct Topic {
    std::string group, type, node, device;  // device empty for node messages
};
// The parts of a node or device topic of Sparkplug B; none for any other.
std::optional<Topic> parse_topic(std::string_view topic);

// A host application's state message: {"online": true|false, "timestamp": ms}.
std::string state_message(bool online, uint64_t timestamp_ms);
struct HostState {
    bool online = false;
    uint64_t timestamp = 0;
};
std::optional<HostState> parse_state_message(std::string_view text);

// Milliseconds since 1970-01-01 UTC by the machine's clock.
uint64_t wall_clock_ms();

// Whether a name is usable as a topic level: not empty, none of + # / and no
// control characters.
bool valid_topic_level(std::string_view level);

}  // namespace host::mqtt
