// The tool as a Sparkplug B edge node: one thread of its own that keeps the
// connection to the broker, publishes the node's birth, every change of
// every variable by exception with the time stamp of the scan that made it,
// and the node's death, and takes the host's commands.
//
// The thread reads the snapshots through a listener that only copies the
// newest snapshot into a bounded queue, so a slow or stalled broker never
// holds the collecting thread, let alone the scans. While the broker is away
// the changes wait in a buffer of a stated size (the oldest are dropped and
// counted when it is full) and go out as historical metrics after the next
// birth.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/mqtt/client.h"
#include "host/mqtt/settings.h"
#include "host/mqtt/sparkplug.h"
#include "host/run/runner.h"
#include "host/session/scan_stats.h"

namespace host::mqtt {

class EdgeNode {
public:
    EdgeNode(Runner &runner, const Manifest &manifest, NodeSettings settings);
    ~EdgeNode();
    EdgeNode(const EdgeNode &) = delete;
    EdgeNode &operator=(const EdgeNode &) = delete;

    // Traces every variable, and adds the listener and the thread to the
    // run. Call before the run; false with a message on a bad setting.
    bool attach(std::string &error);

    // The most changes a message carries, and the most messages handed to
    // the library and not yet sent (QoS 0) or acknowledged (QoS 1): beyond
    // that the broker is taken as stalled and the changes wait in the buffer.
    static constexpr size_t kMetricsPerMessage = 2000;
    static constexpr size_t kMaxOutstanding = 64;
    // Snapshots waiting for the thread; the collecting thread drops (and
    // counts) any beyond this, which only a thread kept from running for
    // seconds would let happen.
    static constexpr size_t kMaxQueuedSnapshots = 4096;

private:
    struct Change {
        uint32_t index;
        uint64_t timestamp;  // ms since 1970 of the scan
        Bytes image;
        bool historical;
    };
    struct Sent {
        int mid;
        std::vector<Change> changes;  // QoS 1 only: given back when the link goes before the acknowledgement
    };
    enum class Link {
        Idle,
        Connecting,
        Connected
    };

    void start();
    void stop();
    void thread_main();

    // The link.
    void try_connect(double now);
    void connected(int rc);
    void lost(const std::string &why);
    void schedule_reconnect(double now);
    void message(const std::string &topic, std::string_view payload);
    void published(int mid);
    void publish_death();

    // Births and data.
    bool may_be_born() const;
    void birth();
    void publish_changes(bool final_pass);
    void take_snapshots();
    void record(const Snapshot &snap);
    void keep(Change change);
    std::optional<uint64_t> next_seq();

    // Commands.
    void command(const Payload &payload);
    void write_variable(const Variable &variable, const Metric &metric);

    // The node's own metrics beside the variables.
    std::vector<Metric> info_metrics();
    std::vector<std::string> device_names() const;

    uint64_t scan_time_ms(double host_time) const;
    double seconds() const;
    void say(const std::string &text) const;

    Runner &runner_;
    const Manifest &manifest_;
    NodeSettings settings_;
    std::unique_ptr<Client> client_;
    std::string topic_birth_, topic_data_, topic_death_, topic_command_, topic_state_;

    // Between the collecting thread and the node's thread.
    std::mutex queue_mutex_;
    std::vector<Snapshot> queue_;
    std::atomic<uint64_t> queue_dropped_{0};

    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // The node's thread only, from here on.
    int64_t epoch_ms_ = 0;
    Link link_ = Link::Idle;
    bool born_ = false;
    bool rebirth_wanted_ = false;
    uint64_t bdseq_ = 0;
    bool first_connect_ = true;
    unsigned seq_ = 0;
    double next_attempt_ = 0;
    double backoff_s_ = 0;
    bool reported_outage_ = false;
    int last_refusal_ = 0;
    bool primary_online_ = false;
    uint64_t primary_timestamp_ = 0;

    std::vector<std::optional<Bytes>> values_;  // by index: the newest value
    std::vector<uint64_t> value_time_;          // by index: when that value began
    std::map<uint32_t, double> reported_real_;  // REAL with a deadband: the value last recorded
    std::optional<Snapshot> newest_;            // without its values: tick, time and forces
    ScanStats recent_{1.0};
    size_t last_taken_ = 0;  // snapshots the last take found

    std::deque<Change> pending_;
    std::deque<Sent> sent_;    // handed over, not yet confirmed
    size_t sent_changes_ = 0;  // changes held in sent_
    uint64_t dropped_ = 0;     // changes dropped from a full buffer
    uint64_t published_ = 0;   // changes published
    bool reported_full_ = false;

    std::vector<std::string> born_devices_;    // the devices of the newest birth
    std::map<std::string, Metric> info_sent_;  // the node's metrics as last published
    double next_info_ = 0;
};

}  // namespace host::mqtt
