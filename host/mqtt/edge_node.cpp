#include "host/mqtt/edge_node.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "host/mqtt/iec_metric.h"

namespace host::mqtt {
namespace {

// The node's own metrics take aliases above every variable's index.
constexpr uint64_t kInfoAlias = uint64_t{1} << 20;
constexpr uint64_t kDeviceAlias = kInfoAlias + 100;

constexpr const char *kRebirth = "Node Control/Rebirth";
constexpr const char *kReleaseAll = "Node Control/Release All";

// Reconnecting: the first try soon after a loss, then twice the wait each
// time up to a limit, so a fleet that lost its broker does not storm it.
constexpr double kFirstBackoff = 0.25;
constexpr double kLongestBackoff = 8.0;
constexpr int kKeepAliveSeconds = 10;
// The longest the thread sleeps: how soon it sees the end of the run, and
// at most 100 snapshots of a 1 ms controller to take at once.
constexpr int kLongestWaitMs = 100;

bool same_value(const Metric &a, const Metric &b) {
    return a.datatype == b.datatype && a.value.bits == b.value.bits && a.value.real == b.value.real &&
           a.value.flag == b.value.flag && a.value.text == b.value.text;
}

}  // namespace

EdgeNode::EdgeNode(Runner &runner, const Manifest &manifest, NodeSettings settings)
    : runner_(runner), manifest_(manifest), settings_(std::move(settings)) {
    const std::string &g = settings_.group, &n = settings_.node;
    topic_birth_ = node_topic(g, "NBIRTH", n);
    topic_data_ = node_topic(g, "NDATA", n);
    topic_death_ = node_topic(g, "NDEATH", n);
    topic_command_ = node_topic(g, "NCMD", n);
    if (!settings_.primary_host.empty()) topic_state_ = state_topic(settings_.primary_host);
    values_.resize(kTableSize);
    value_time_.resize(kTableSize);
}

EdgeNode::~EdgeNode() { stop(); }

bool EdgeNode::attach(std::string &error) {
    client_ = std::make_unique<Client>("plc_host/" + settings_.group + "/" + settings_.node);
    if (!client_->configure(settings_.broker, settings_.ca_file, settings_.credentials, error)) return false;
    client_->on_connect = [this](int rc) { connected(rc); };
    client_->on_disconnect = [this](int rc) { lost(rc == 0 ? "the connection was closed" : "the connection broke"); };
    client_->on_message = [this](const std::string &topic, std::string_view payload) { message(topic, payload); };
    client_->on_publish = [this](int mid) { published(mid); };

    for (const Variable &v : manifest_.variables()) runner_.watch(v.index);
    // On the collecting thread: a copy of the snapshot just made, into the
    // queue, and nothing else.
    runner_.add_snapshot_observer([this](const Snapshot &snap) {
        std::lock_guard lock(queue_mutex_);
        if (queue_.size() >= kMaxQueuedSnapshots) {
            queue_dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.push_back(snap);
    });
    runner_.add_service([this] { start(); }, [this] { stop(); });
    return true;
}

void EdgeNode::start() {
    // A simulated run stamps its scans with its virtual time; a run in real
    // time with the wall clock, counted from the start of the module.
    if (settings_.virtual_epoch_ms) {
        epoch_ms_ = *settings_.virtual_epoch_ms;
    } else {
        epoch_ms_ = static_cast<int64_t>(wall_clock_ms()) - std::llround(runner_.clock().seconds() * 1000.0);
    }
    thread_ = std::thread([this] { thread_main(); });
}

void EdgeNode::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    thread_.join();
    const uint64_t lost_snapshots = queue_dropped_.load();
    std::string line = std::to_string(published_) + " changes published";
    if (dropped_ != 0 || lost_snapshots != 0)
        line += ", " + std::to_string(dropped_) + " dropped from the full buffer of " +
                std::to_string(settings_.tuning.buffer) + " changes, " + std::to_string(lost_snapshots) +
                " snapshots dropped";
    say(line);
}

double EdgeNode::seconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint64_t EdgeNode::scan_time_ms(double host_time) const {
    return static_cast<uint64_t>(epoch_ms_ + std::llround(host_time * 1000.0));
}

void EdgeNode::say(const std::string &text) const {
    std::fprintf(stderr, "plc_host: mqtt: %s\n", text.c_str());
    std::fflush(stderr);
}

void EdgeNode::thread_main() {
    const double period = settings_.tuning.publish_period_s.value_or(settings_.base_period_s);
    double next_publish = seconds();
    while (!stopping_.load()) {
        double now = seconds();
        if (link_ == Link::Idle && now >= next_attempt_) try_connect(now);
        // The thread sleeps until the next publication, unless the broker
        // speaks first: a fleet of nodes on one machine (or under wine, on
        // one wineserver) should not wake hundreds of times a second each.
        // The snapshots wait meanwhile, for at most kLongestWaitMs.
        double wake = next_publish;
        if (link_ == Link::Idle) wake = std::min(wake, next_attempt_);
        // Snapshots that come fast (a simulated run at full speed) are taken
        // more often, well before their queue fills.
        const int longest = last_taken_ > kMaxQueuedSnapshots / 8 ? 5 : kLongestWaitMs;
        const int timeout = std::clamp(static_cast<int>((wake - now) * 1000.0), 1, longest);
        if (link_ != Link::Idle) {
            if (!client_->loop(timeout)) lost(link_ == Link::Connecting ? "no answer" : "the connection broke");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
        take_snapshots();
        if (link_ == Link::Connected && (!born_ || rebirth_wanted_) && may_be_born()) birth();
        now = seconds();
        if (now >= next_publish) {
            publish_changes(false);
            next_publish += period;
            if (next_publish < now) next_publish = now + period;
        }
    }

    // The end of the run: what is left goes out, then the death, as a node
    // that leaves on purpose announces it.
    // A buffer that filled while the broker was away may need more messages
    // than the library takes at once: they go as it takes them, for a while.
    take_snapshots();
    const double deadline = seconds() + 2.0;
    if (born_) publish_changes(true);
    while (born_ && !pending_.empty() && seconds() < deadline) {
        client_->loop(5);
        publish_changes(true);
    }
    if (link_ == Link::Connected) {
        publish_death();
        while (client_->wants_write() && seconds() < deadline && client_->loop(5)) {
        }
        client_->disconnect();
        while (link_ != Link::Idle && seconds() < deadline) client_->loop(5);
    }
    link_ = Link::Idle;
}

void EdgeNode::try_connect(double now) {
    // The death the broker publishes if the node goes away without a word,
    // with the birth-death sequence number its next birth carries.
    Payload death;
    death.timestamp = wall_clock_ms();
    death.metrics.push_back(metric_u64("bdSeq", bdseq_));
    client_->set_will(topic_death_, encode(death), 1, false);
    std::string why;
    if (!client_->connect(kKeepAliveSeconds, why)) {
        if (!reported_outage_) say("cannot reach the broker at " + settings_.broker.text() + " (" + why + "); retrying");
        reported_outage_ = true;
        schedule_reconnect(now);
        return;
    }
    link_ = Link::Connecting;
}

void EdgeNode::schedule_reconnect(double now) {
    backoff_s_ = backoff_s_ == 0 ? kFirstBackoff : std::min(backoff_s_ * 2, kLongestBackoff);
    next_attempt_ = now + backoff_s_;
}

void EdgeNode::connected(int rc) {
    if (rc != 0) {
        // A refusal is said once, however often the retries meet it again.
        if (rc != last_refusal_)
            say("the broker at " + settings_.broker.text() + " refused the connection: " + Client::connack_text(rc));
        last_refusal_ = rc;
        reported_outage_ = true;
        return;  // the library closes the connection, and the loop reports it
    }
    link_ = Link::Connected;
    backoff_s_ = 0;
    last_refusal_ = 0;
    reported_outage_ = false;
    client_->subscribe(topic_command_, 1);
    if (!topic_state_.empty()) {
        // Births wait for the primary host's retained state.
        primary_online_ = false;
        client_->subscribe(topic_state_, 1);
    }
    say("connected to " + settings_.broker.text() + " as node " + settings_.group + "/" + settings_.node +
        " (bdSeq " + std::to_string(bdseq_) + ")" +
        (topic_state_.empty() ? "" : ", waiting for the primary host " + settings_.primary_host));
}

void EdgeNode::lost(const std::string &why) {
    if (link_ == Link::Idle) return;
    const bool was_connected = link_ == Link::Connected;
    link_ = Link::Idle;
    born_ = false;
    // The death of this connection has been used: the next one has a new number.
    if (was_connected) bdseq_ = (bdseq_ + 1) % 256;
    // What the broker never acknowledged goes out again after the next birth,
    // in its order, before what waited meanwhile.
    uint64_t given_back = 0;
    for (auto sent = sent_.rbegin(); sent != sent_.rend(); ++sent) {
        for (auto change = sent->changes.rbegin(); change != sent->changes.rend(); ++change) {
            pending_.push_front(std::move(*change));
            ++given_back;
        }
    }
    published_ -= std::min(published_, given_back);
    sent_.clear();
    sent_changes_ = 0;
    const double now = seconds();
    if (stopping_.load()) return;
    if (was_connected) {
        say("lost the broker at " + settings_.broker.text() + " (" + why + "); reconnecting, keeping up to " +
            std::to_string(settings_.tuning.buffer) + " changes");
        backoff_s_ = 0;
    } else if (!reported_outage_) {
        say("cannot reach the broker at " + settings_.broker.text() + " (" + why + "); retrying");
    }
    reported_outage_ = true;
    schedule_reconnect(now);
}

void EdgeNode::published(int mid) {
    for (auto it = sent_.begin(); it != sent_.end(); ++it) {
        if (it->mid != mid) continue;
        sent_changes_ -= it->changes.size();
        sent_.erase(it);
        return;
    }
}

void EdgeNode::message(const std::string &topic, std::string_view payload) {
    if (!topic_state_.empty() && topic == topic_state_) {
        const auto state = parse_state_message(payload);
        // An older state than one already seen is stale.
        if (!state || state->timestamp < primary_timestamp_) return;
        primary_timestamp_ = state->timestamp;
        primary_online_ = state->online;
        if (!state->online && born_) {
            // The primary host is gone: the node leaves this broker with its
            // death, comes back, and is born again once the host is back.
            say("the primary host " + settings_.primary_host + " went offline; leaving the broker until it is back");
            publish_death();
            born_ = false;
            client_->disconnect();
        }
        return;
    }
    if (topic != topic_command_) return;
    const auto decoded = decode(payload);
    if (!decoded) {
        say("an NCMD that is not a Sparkplug B payload was ignored");
        return;
    }
    command(*decoded);
}

void EdgeNode::command(const Payload &payload) {
    for (const Metric &metric : payload.metrics) {
        std::string name;
        if (metric.name) {
            name = *metric.name;
        } else if (metric.alias) {
            if (const Variable *v = manifest_.at(static_cast<uint32_t>(*metric.alias))) name = v->name;
            if (*metric.alias == kInfoAlias) name = kRebirth;
            if (*metric.alias == kInfoAlias + 1) name = kReleaseAll;
        }
        if (name == kRebirth) {
            if (metric.has_value && metric.datatype == DataType::Boolean && metric.value.flag) {
                say("rebirth asked for by the host");
                rebirth_wanted_ = true;
            }
        } else if (name == kReleaseAll) {
            if (!(metric.has_value && metric.datatype == DataType::Boolean && metric.value.flag)) continue;
            if (!settings_.writable) {
                say("NCMD Release All refused: the node is read-only (start it with --mqtt-writable to let the host "
                    "force and release)");
                continue;
            }
            runner_.session().release_all();
        } else if (const Variable *v = name.empty() ? nullptr : manifest_.find(name)) {
            write_variable(*v, metric);
        } else {
            say("NCMD metric '" + (name.empty() ? "alias " + std::to_string(metric.alias.value_or(0)) : name) +
                "' is not one of this node's; ignored");
        }
    }
}

void EdgeNode::write_variable(const Variable &variable, const Metric &metric) {
    if (!settings_.writable) {
        say("NCMD write of " + variable.name +
            " refused: the node is read-only (start it with --mqtt-writable to let the host force variables)");
        return;
    }
    if (metric.is_null) {
        runner_.session().release(variable.index);
        return;
    }
    std::string error;
    auto literal = literal_for(variable.type, metric, error);
    std::optional<Bytes> image = literal ? parse_value(variable.type, *literal, error) : std::nullopt;
    if (!image) {
        say("NCMD write of " + variable.name + " refused: " + error);
        return;
    }
    runner_.session().force(variable.index, *image, "mqtt");
}

bool EdgeNode::may_be_born() const { return newest_ && (topic_state_.empty() || primary_online_); }

std::optional<uint64_t> EdgeNode::next_seq() {
    seq_ = (seq_ + 1) % 256;
    return seq_;
}

void EdgeNode::take_snapshots() {
    std::vector<Snapshot> taken;
    {
        std::lock_guard lock(queue_mutex_);
        taken.swap(queue_);
    }
    last_taken_ = taken.size();
    for (const Snapshot &snap : taken) record(snap);
}

void EdgeNode::record(const Snapshot &snap) {
    const uint64_t time = scan_time_ms(snap.host_seconds());
    recent_.add(snap.tick, snap.host_seconds());
    for (const auto &[index, image] : snap.values) {
        if (index >= values_.size()) continue;
        std::optional<Bytes> &current = values_[index];
        if (current && *current == image) continue;
        const Variable *v = manifest_.at(index);
        if (!v) continue;
        const bool first = !current;
        current = image;
        if (const auto band = settings_.tuning.deadband.find(index); band != settings_.tuning.deadband.end()) {
            const double value = real_of(v->type, image.data());
            double &reported = reported_real_[index];
            if (!first && std::fabs(value - reported) <= band->second) continue;
            reported = value;
        }
        value_time_[index] = time;
        keep({index, time, image, false});
    }
    if (!newest_) newest_.emplace();
    newest_->tick = snap.tick;
    newest_->host_ns = snap.host_ns;
    newest_->forced = snap.forced;
}

void EdgeNode::keep(Change change) {
    pending_.push_back(std::move(change));
    while (!pending_.empty() && pending_.size() + sent_changes_ > settings_.tuning.buffer) {
        pending_.pop_front();
        ++dropped_;
        if (!reported_full_)
            say("the buffer of " + std::to_string(settings_.tuning.buffer) +
                " changes is full; the oldest are dropped and counted");
        reported_full_ = true;
    }
}

std::vector<std::string> EdgeNode::device_names() const {
    std::vector<std::string> names;
    for (const DeviceHealth &d : runner_.devices().devices()) names.push_back(d.name);
    return names;
}

std::vector<Metric> EdgeNode::info_metrics() {
    std::vector<Metric> out;
    const uint64_t time = newest_ ? scan_time_ms(newest_->host_seconds()) : scan_time_ms(runner_.clock().seconds());
    auto add = [&](Metric m, uint64_t alias) {
        m.alias = alias;
        m.timestamp = time;
        out.push_back(std::move(m));
    };
    const ScanStatsSummary recent = recent_.summary();
    add(metric_bool(kRebirth, false), kInfoAlias);
    add(metric_bool(kReleaseAll, false), kInfoAlias + 1);
    add(metric_u64("Node Info/Scan Count", newest_ ? newest_->tick : 0), kInfoAlias + 2);
    add(metric_double("Node Info/Observed Period", recent.median_ms.value_or(0)), kInfoAlias + 3);
    add(metric_double("Node Info/Scan Rate", recent.scans_per_second.value_or(0)), kInfoAlias + 4);
    Metric forces = metric_u64("Node Info/Forces Active", newest_ ? newest_->forced.size() : 0);
    forces.datatype = DataType::UInt32;
    add(forces, kInfoAlias + 5);
    add(metric_string("Node Info/Timing", runner_.simulated() ? "simulated" : "real time"), kInfoAlias + 6);
    add(metric_u64("Node Info/Changes Dropped", dropped_ + queue_dropped_.load(std::memory_order_relaxed)),
        kInfoAlias + 7);
    const std::vector<DeviceHealth> devices = runner_.devices().devices();
    bool healthy = true;
    for (const DeviceHealth &d : devices) healthy = healthy && d.connected;
    add(metric_bool("Node Info/Devices Healthy", healthy), kInfoAlias + 8);
    uint64_t alias = kDeviceAlias;
    for (const DeviceHealth &d : devices) {
        add(metric_bool("Devices/" + d.name + "/Connected", d.connected), alias++);
        add(metric_u64("Devices/" + d.name + "/Errors", d.errors), alias++);
    }
    return out;
}

void EdgeNode::birth() {
    Payload p;
    p.timestamp = scan_time_ms(runner_.clock().seconds());
    p.seq = 0;
    p.metrics.push_back(metric_u64("bdSeq", bdseq_));
    std::vector<Metric> info = info_metrics();
    p.metrics.insert(p.metrics.end(), info.begin(), info.end());
    for (const Variable &v : manifest_.variables()) {
        Metric m;
        m.name = v.name;
        m.alias = v.index;
        m.datatype = datatype_of(v.type);
        m.has_datatype = true;
        if (const auto &value = values_[v.index]) {
            set_value(m, v.type, value->data());
            m.timestamp = value_time_[v.index];
        } else {
            m.is_null = true;
        }
        p.metrics.push_back(std::move(m));
    }
    const auto mid = client_->publish(topic_birth_, encode(p), 0, false);
    if (!mid) return;  // the link is going; the next connection is born again
    seq_ = 0;
    sent_.push_back({*mid, {}});
    const bool was_rebirth = rebirth_wanted_;
    born_ = true;
    rebirth_wanted_ = false;
    born_devices_ = device_names();
    info_sent_.clear();
    for (const Metric &m : info) info_sent_[*m.name] = m;
    next_info_ = seconds() + 1.0;

    // What waited is older than the values the birth carries; a change that
    // is the very value and time the birth has needs no second message.
    std::deque<Change> history;
    for (Change &c : pending_) {
        const auto &value = values_[c.index];
        if (value && c.timestamp == value_time_[c.index] && c.image == *value) continue;
        c.historical = true;
        history.push_back(std::move(c));
    }
    pending_.swap(history);
    if (!was_rebirth)
        say("born as " + settings_.group + "/" + settings_.node + " with " + std::to_string(manifest_.variables().size()) +
            " variables" + (pending_.empty() ? "" : ", " + std::to_string(pending_.size()) + " historical changes to send"));
}

void EdgeNode::publish_death() {
    Payload death;
    death.timestamp = wall_clock_ms();
    death.metrics.push_back(metric_u64("bdSeq", bdseq_));
    client_->publish(topic_death_, encode(death), 1, false);
}

void EdgeNode::publish_changes(bool final_pass) {
    if (!born_) return;
    // The node's own metrics, about once a second, those that changed; a
    // device added or gone needs a new birth.
    std::vector<Metric> info;
    const double now = seconds();
    if (final_pass || now >= next_info_) {
        next_info_ = now + 1.0;
        if (!final_pass && device_names() != born_devices_) {
            rebirth_wanted_ = true;
            return;
        }
        for (Metric &m : info_metrics()) {
            Metric &last = info_sent_[*m.name];
            if (same_value(last, m)) continue;
            last = m;
            m.name.reset();
            info.push_back(std::move(m));
        }
    }
    const int qos = settings_.tuning.data_qos;
    while (!pending_.empty() || !info.empty()) {
        if (sent_.size() >= kMaxOutstanding) return;  // the broker takes no more for now
        Payload p;
        p.timestamp = scan_time_ms(runner_.clock().seconds());
        std::vector<Change> batch;
        const size_t n = std::min(pending_.size(), kMetricsPerMessage);
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            batch.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        for (const Change &c : batch) {
            Metric m;
            m.alias = c.index;
            m.timestamp = c.timestamp;
            set_value(m, manifest_.at(c.index)->type, c.image.data());
            m.historical = c.historical;
            p.metrics.push_back(std::move(m));
        }
        for (Metric &m : info) p.metrics.push_back(std::move(m));
        info.clear();
        const unsigned seq_before = seq_;
        p.seq = next_seq();
        const auto mid = client_->publish(topic_data_, encode(p), qos, false);
        if (!mid) {
            seq_ = seq_before;
            for (auto c = batch.rbegin(); c != batch.rend(); ++c) pending_.push_front(std::move(*c));
            return;
        }
        published_ += batch.size();
        const size_t held = qos == 1 ? batch.size() : 0;
        sent_.push_back({*mid, qos == 1 ? std::move(batch) : std::vector<Change>{}});
        sent_changes_ += held;
    }
}

}  // namespace host::mqtt
