#include "host/mqtt/fleet.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace host::mqtt {
namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<uint64_t> bdseq_of(const Payload &p) {
    for (const Metric &m : p.metrics)
        if (m.name && *m.name == "bdSeq" && m.has_value) return m.value.bits;
    return std::nullopt;
}

}  // namespace

std::string metric_text(const Metric &m) {
    if (m.is_null || !m.has_value) return "null";
    switch (m.datatype) {
        case DataType::Boolean: return m.value.flag ? "TRUE" : "FALSE";
        case DataType::Float:
        case DataType::Double: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", m.value.real);
            return buf;
        }
        case DataType::String: return m.value.text;
        case DataType::Int8:
        case DataType::Int16:
        case DataType::Int32:
        case DataType::Int64: return std::to_string(m.as_signed());
        default: return std::to_string(m.value.bits);
    }
}

FleetMonitor::FleetMonitor(FleetSettings settings) : settings_(std::move(settings)) {}

FleetMonitor::~FleetMonitor() = default;

bool FleetMonitor::start(std::string &error) {
    client_ = std::make_unique<Client>("plc_host-fleet/" + settings_.group + "/" +
                                       (settings_.host_id.empty() ? std::to_string(now_s()) : settings_.host_id));
    if (!client_->configure(settings_.broker, settings_.ca_file, settings_.credentials, error)) return false;
    client_->on_connect = [this](int rc) {
        connecting_ = false;
        if (rc != 0) {
            if (on_notice) on_notice("the broker at " + settings_.broker.text() + " refused the connection: " +
                                     Client::connack_text(rc));
            return;
        }
        connected_ = true;
        backoff_ = 0;
        client_->subscribe("spBv1.0/" + settings_.group + "/#", 1);
        // Online only once the subscriptions are made, so that the nodes
        // born in answer are seen.
        if (!settings_.host_id.empty())
            client_->publish(state_topic(settings_.host_id), state_message(true, state_timestamp_), 1, true);
        if (on_notice) on_notice("following group " + settings_.group + " at " + settings_.broker.text());
    };
    client_->on_disconnect = [this](int) {
        if (connected_ && on_notice) on_notice("lost the broker at " + settings_.broker.text() + "; reconnecting");
        connected_ = false;
        connecting_ = false;
        // Every node is as good as unseen until it is born again.
        for (auto &[name, known] : known_) known.seq.reset();
    };
    client_->on_message = [this](const std::string &topic, std::string_view payload) { message(topic, payload); };
    connect();
    return true;
}

void FleetMonitor::connect() {
    if (!settings_.host_id.empty()) {
        // The will and the online state carry the same time stamp, so that a
        // node can tell them from those of an earlier session.
        state_timestamp_ = wall_clock_ms();
        client_->set_will(state_topic(settings_.host_id), state_message(false, state_timestamp_), 1, true);
    }
    std::string why;
    if (client_->connect(10, why)) {
        connecting_ = true;
    } else {
        backoff_ = backoff_ == 0 ? 0.25 : std::min(backoff_ * 2, 8.0);
        next_attempt_ = now_s() + backoff_;
    }
}

void FleetMonitor::poll(int timeout_ms) {
    if (!connected_ && !connecting_) {
        if (now_s() >= next_attempt_) connect();
        if (!connecting_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
    }
    if (!client_->loop(timeout_ms)) {
        if (connected_ && on_notice) on_notice("lost the broker at " + settings_.broker.text() + "; reconnecting");
        connected_ = false;
        connecting_ = false;
        backoff_ = backoff_ == 0 ? 0.25 : std::min(backoff_ * 2, 8.0);
        next_attempt_ = now_s() + backoff_;
    }
}

void FleetMonitor::finish() {
    if (!connected_) return;
    if (!settings_.host_id.empty())
        client_->publish(state_topic(settings_.host_id), state_message(false, state_timestamp_), 1, true);
    const double deadline = now_s() + 2;
    while (client_->wants_write() && now_s() < deadline && client_->loop(5)) {
    }
    client_->disconnect();
    while (connected_ && now_s() < deadline) {
        if (!client_->loop(5)) break;
    }
    connected_ = false;
}

void FleetMonitor::ask_rebirth(const std::string &node, Known &known) {
    // At most one request a second: a burst of missed messages needs one birth.
    const double now = now_s();
    if (now - known.last_rebirth_request < 1.0) return;
    known.last_rebirth_request = now;
    Payload p;
    p.timestamp = wall_clock_ms();
    p.metrics.push_back(metric_bool("Node Control/Rebirth", true));
    client_->publish(node_topic(settings_.group, "NCMD", node), encode(p), 0, false);
    ++nodes_[node].rebirths_asked;
}

void FleetMonitor::apply(NodeStatus &status, const Metric &metric, const std::string &name) {
    if (name == "MODE")
        status.mode = metric_text(metric);
    else if (name == "STATE")
        status.state = metric_text(metric);
    else if (name == "Node Info/Scan Rate")
        status.scan_rate = metric.value.real;
    else if (name == "Node Info/Forces Active")
        status.forces = metric.value.bits;
}

void FleetMonitor::message(const std::string &topic, std::string_view payload) {
    const auto t = parse_topic(topic);
    if (!t || t->group != settings_.group || !t->device.empty()) return;
    const bool birth = t->type == "NBIRTH", data = t->type == "NDATA", death = t->type == "NDEATH";
    if (!birth && !data && !death) return;
    const auto p = decode(payload);
    if (!p) return;
    NodeStatus &status = nodes_[t->node];
    Known &known = known_[t->node];
    status.name = t->node;
    status.last_message_ms = wall_clock_ms();
    ++status.messages;

    if (birth) {
        status.online = true;
        status.bdseq = bdseq_of(*p);
        known.aliases.clear();
        known.seq = static_cast<unsigned>(p->seq.value_or(0) % 256);
        for (const Metric &m : p->metrics) {
            if (!m.name) continue;
            if (m.alias) known.aliases[*m.alias] = {*m.name, m.datatype};
            apply(status, m, *m.name);
        }
        if (on_event) on_event(status, "birth");
        return;
    }
    if (death) {
        // A death counts only for the birth it belongs to: a late one of an
        // earlier connection leaves the node as it is.
        const auto bdseq = bdseq_of(*p);
        if (!status.online || !bdseq || bdseq != status.bdseq) return;
        status.online = false;
        known.seq.reset();
        if (on_event) on_event(status, "death");
        return;
    }
    if (!status.online || !known.seq) {
        ask_rebirth(t->node, known);
        if (on_event) on_event(status, "unknown");
        return;
    }
    const unsigned seq = static_cast<unsigned>(p->seq.value_or(0) % 256);
    const bool gap = seq != (*known.seq + 1) % 256;
    known.seq = seq;
    const std::string before = status.mode + "|" + status.state + "|" + std::to_string(status.forces);
    for (const Metric &m : p->metrics) {
        std::string name = m.name.value_or("");
        if (name.empty() && m.alias) {
            const auto it = known.aliases.find(*m.alias);
            if (it == known.aliases.end()) continue;
            name = it->second.first;
        }
        Metric typed = m;
        if (!typed.has_datatype && m.alias) typed.datatype = known.aliases[*m.alias].second;
        apply(status, typed, name);
    }
    if (gap) {
        ++status.seq_gaps;
        ask_rebirth(t->node, known);
        if (on_event) on_event(status, "gap");
    } else if (on_event && before != status.mode + "|" + status.state + "|" + std::to_string(status.forces)) {
        on_event(status, "data");
    }
}

}  // namespace host::mqtt
