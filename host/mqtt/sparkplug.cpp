#include "host/mqtt/sparkplug.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sparkplug_b.pb.h"

namespace host::mqtt {
namespace {

using PbPayload = velmora_sparkplug_Payload;
using PbMetric = velmora_sparkplug_Payload_Metric;

constexpr std::string_view kNamespace = "spBv1.0";

template <size_t N>
void copy_text(char (&out)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void fill(PbMetric &pm, const Metric &m) {
    if (m.name) {
        pm.has_name = true;
        copy_text(pm.name, *m.name);
    }
    if (m.alias) {
        pm.has_alias = true;
        pm.alias = *m.alias;
    }
    if (m.timestamp) {
        pm.has_timestamp = true;
        pm.timestamp = *m.timestamp;
    }
    if (m.has_datatype) {
        pm.has_datatype = true;
        pm.datatype = static_cast<uint32_t>(m.datatype);
    }
    if (m.historical) {
        pm.has_is_historical = true;
        pm.is_historical = true;
    }
    if (m.is_null) {
        pm.has_is_null = true;
        pm.is_null = true;
    }
    if (!m.has_value || m.is_null) return;
    switch (m.datatype) {
        case DataType::Int8:
        case DataType::Int16:
        case DataType::Int32:
        case DataType::UInt8:
        case DataType::UInt16:
            pm.which_value = velmora_sparkplug_Payload_Metric_int_value_tag;
            pm.value.int_value = static_cast<uint32_t>(m.value.bits);
            break;
        case DataType::Int64:
        case DataType::UInt32:
        case DataType::UInt64:
        case DataType::DateTime:
            pm.which_value = velmora_sparkplug_Payload_Metric_long_value_tag;
            pm.value.long_value = m.value.bits;
            break;
        case DataType::Float:
            pm.which_value = velmora_sparkplug_Payload_Metric_float_value_tag;
            pm.value.float_value = static_cast<float>(m.value.real);
            break;
        case DataType::Double:
            pm.which_value = velmora_sparkplug_Payload_Metric_double_value_tag;
            pm.value.double_value = m.value.real;
            break;
        case DataType::Boolean:
            pm.which_value = velmora_sparkplug_Payload_Metric_boolean_value_tag;
            pm.value.boolean_value = m.value.flag;
            break;
        case DataType::String:
            pm.which_value = velmora_sparkplug_Payload_Metric_string_value_tag;
            copy_text(pm.value.string_value, m.value.text);
            break;
    }
}

Metric from_pb(const PbMetric &pm) {
    Metric m;
    if (pm.has_name) m.name = std::string(pm.name);
    if (pm.has_alias) m.alias = pm.alias;
    if (pm.has_timestamp) m.timestamp = pm.timestamp;
    if (pm.has_datatype) {
        m.has_datatype = true;
        m.datatype = static_cast<DataType>(pm.datatype);
    }
    m.historical = pm.has_is_historical && pm.is_historical;
    m.is_null = pm.has_is_null && pm.is_null;
    m.has_value = true;
    switch (pm.which_value) {
        case velmora_sparkplug_Payload_Metric_int_value_tag: m.value.bits = pm.value.int_value; break;
        case velmora_sparkplug_Payload_Metric_long_value_tag: m.value.bits = pm.value.long_value; break;
        case velmora_sparkplug_Payload_Metric_float_value_tag: m.value.real = pm.value.float_value; break;
        case velmora_sparkplug_Payload_Metric_double_value_tag: m.value.real = pm.value.double_value; break;
        case velmora_sparkplug_Payload_Metric_boolean_value_tag: m.value.flag = pm.value.boolean_value; break;
        case velmora_sparkplug_Payload_Metric_string_value_tag: m.value.text = pm.value.string_value; break;
        default: m.has_value = false; break;
    }
    return m;
}

bool encode_metrics(pb_ostream_t *stream, const pb_field_t *field, void *const *arg) {
    const auto &metrics = *static_cast<const std::vector<Metric> *>(*arg);
    // One message's worth of room, reused: the generated struct is large.
    PbMetric pm;
    for (const Metric &m : metrics) {
        pm = velmora_sparkplug_Payload_Metric_init_zero;
        fill(pm, m);
        if (!pb_encode_tag_for_field(stream, field)) return false;
        if (!pb_encode_submessage(stream, velmora_sparkplug_Payload_Metric_fields, &pm)) return false;
    }
    return true;
}

bool decode_metric(pb_istream_t *stream, const pb_field_t *, void **arg) {
    auto &metrics = *static_cast<std::vector<Metric> *>(*arg);
    PbMetric pm = velmora_sparkplug_Payload_Metric_init_zero;
    if (!pb_decode(stream, velmora_sparkplug_Payload_Metric_fields, &pm)) return false;
    metrics.push_back(from_pb(pm));
    return true;
}

bool append(pb_ostream_t *stream, const pb_byte_t *data, size_t count) {
    static_cast<std::string *>(stream->state)->append(reinterpret_cast<const char *>(data), count);
    return true;
}

Metric named(std::string name, DataType type) {
    Metric m;
    m.name = std::move(name);
    m.datatype = type;
    m.has_datatype = true;
    m.has_value = true;
    return m;
}

}  // namespace

int64_t Metric::as_signed() const {
    switch (datatype) {
        case DataType::Int8: return static_cast<int8_t>(value.bits);
        case DataType::Int16: return static_cast<int16_t>(value.bits);
        case DataType::Int32: return static_cast<int32_t>(value.bits);
        default: return static_cast<int64_t>(value.bits);
    }
}

Metric metric_bool(std::string name, bool value) {
    Metric m = named(std::move(name), DataType::Boolean);
    m.value.flag = value;
    return m;
}

Metric metric_u64(std::string name, uint64_t value) {
    Metric m = named(std::move(name), DataType::UInt64);
    m.value.bits = value;
    return m;
}

Metric metric_double(std::string name, double value) {
    Metric m = named(std::move(name), DataType::Double);
    m.value.real = value;
    return m;
}

Metric metric_string(std::string name, std::string value) {
    Metric m = named(std::move(name), DataType::String);
    m.value.text = std::move(value);
    return m;
}

std::string encode(const Payload &payload) {
    PbPayload pp = velmora_sparkplug_Payload_init_zero;
    if (payload.timestamp) {
        pp.has_timestamp = true;
        pp.timestamp = *payload.timestamp;
    }
    if (payload.seq) {
        pp.has_seq = true;
        pp.seq = *payload.seq;
    }
    pp.metrics.funcs.encode = encode_metrics;
    pp.metrics.arg = const_cast<std::vector<Metric> *>(&payload.metrics);
    std::string out;
    pb_ostream_t stream{append, &out, SIZE_MAX, 0, nullptr};
    if (!pb_encode(&stream, velmora_sparkplug_Payload_fields, &pp)) return {};
    return out;
}

std::optional<Payload> decode(std::string_view bytes) {
    Payload payload;
    PbPayload pp = velmora_sparkplug_Payload_init_zero;
    pp.metrics.funcs.decode = decode_metric;
    pp.metrics.arg = &payload.metrics;
    pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t *>(bytes.data()), bytes.size());
    if (!pb_decode(&stream, velmora_sparkplug_Payload_fields, &pp)) return std::nullopt;
    if (pp.has_timestamp) payload.timestamp = pp.timestamp;
    if (pp.has_seq) payload.seq = pp.seq;
    return payload;
}

std::string node_topic(const std::string &group, std::string_view type, const std::string &node) {
    return std::string(kNamespace) + "/" + group + "/" + std::string(type) + "/" + node;
}

std::string state_topic(const std::string &host_id) { return std::string(kNamespace) + "/STATE/" + host_id; }

std::optional<Topic> parse_topic(std::string_view topic) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (true) {
        const size_t slash = topic.find('/', start);
        levels.emplace_back(topic.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (levels.size() < 4 || levels.size() > 5 || levels[0] != kNamespace || levels[1] == "STATE") return std::nullopt;
    Topic t{levels[1], levels[2], levels[3], levels.size() == 5 ? levels[4] : ""};
    return t;
}

std::string state_message(bool online, uint64_t timestamp_ms) {
    return nlohmann::json{{"online", online}, {"timestamp", timestamp_ms}}.dump();
}

std::optional<HostState> parse_state_message(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto online = json.find("online");
    if (online == json.end() || !online->is_boolean()) return std::nullopt;
    HostState state;
    state.online = online->get<bool>();
    const auto timestamp = json.find("timestamp");
    if (timestamp != json.end() && timestamp->is_number_unsigned()) state.timestamp = timestamp->get<uint64_t>();
    return state;
}

uint64_t wall_clock_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool valid_topic_level(std::string_view level) {
    if (level.empty()) return false;
    for (char c : level)
        if (c == '+' || c == '#' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

}  // namespace host::mqtt
