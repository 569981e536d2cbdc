// The binding to a remote Modbus TCP device: a thread of the tool that polls
// the device every poll period, forces the bound inputs to the values read
// when they change, and writes the bound outputs from the newest snapshot
// when they change (and all of them after every connect).
//
// The thread only ever talks to the network and to the debug session's own
// lock (force() and the newest snapshot): it never takes the module's debug
// section, so a slow or dead device cannot hold up the collector or the scan.
// A fault (device unreachable or its name unknown, connection lost, no whole
// reply within the time-out, an exception response, a malformed reply or one
// from another unit or protocol) is logged once at level 1, the bound inputs
// take their loss values and keep them until communication is good again (a
// reconnect whose first exchange fails changes none of them), and the thread
// reconnects with a growing back-off; the recovery is logged too.
//
// The tool connects the device's socket itself and hands it to libmodbus,
// which sends each request; the reply is read by the tool under one deadline
// for the whole reply and checked in full (transaction, protocol, unit,
// function, length). libmodbus's own receive path, which waits in select()
// and so cannot take a socket numbered FD_SETSIZE or more, is never used.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/io/io_log.h"
#include "host/io/io_map.h"
#include "host/run/runner.h"
#include "host/session/device_health.h"

struct _modbus;

namespace host::io {

class RemoteIo {
public:
    RemoteIo(Runner &runner, const IoMap &map, double period_ms, const IoLog &log);
    ~RemoteIo();
    RemoteIo(const RemoteIo &) = delete;
    RemoteIo &operator=(const RemoteIo &) = delete;

    void start();
    void stop();

    // A new snapshot has arrived (called on the collecting thread): the
    // thread writes changed outputs now instead of at its next poll.
    void snapshot_arrived();

private:
    // A run of neighbouring addresses of one table, read with one request.
    struct Block {
        Table table;
        uint16_t address;
        uint16_t count;
        std::vector<size_t> inputs;  // indexes into inputs_
    };

    void run();
    bool connect();
    void disconnect();
    // Reads every block into a batch of forces (given to the session by the
    // caller once the exchange is good).
    bool read_inputs(std::vector<std::pair<size_t, Bytes>> &batch);
    bool write_outputs(bool all);
    // Sends one request (function and data) and reads its whole reply within
    // the time-out; on success reply holds the reply's function and data. On
    // failure kind and what describe the fault for the log.
    bool transact(const std::vector<uint8_t> &request, std::vector<uint8_t> &reply, std::string &kind,
                  std::string &what);
    // Reports a failed request or connect; the first fault of a kind in a
    // run of faults is logged.
    void fault(const std::string &kind, const std::string &what);
    void recovered();
    void apply_loss_values();
    // Adds an input's value to a batch of forces when it is not the value
    // last forced; submit() gives the batch to the session as one request, so
    // no scan sees part of one read.
    void stage(std::vector<std::pair<size_t, Bytes>> &batch, size_t input, const Bytes &value) const;
    void submit(const std::vector<std::pair<size_t, Bytes>> &batch);
    // Keeps the run's device health board up to date: a poll answered in
    // full, a fault, a recovery.
    void health_good_poll();
    void health_fault(const std::string &what);
    void publish_health();
    // Waits until the time, a stop or a new snapshot; returns false on a stop.
    bool wait_until(std::chrono::steady_clock::time_point t);

    Runner &runner_;
    Device device_;
    std::vector<Binding> inputs_, outputs_;
    std::vector<Block> blocks_;
    double poll_ms_;
    const IoLog &log_;

    _modbus *ctx_ = nullptr;
    int socket_ = -1;
    bool connected_ = false;
    bool write_failed_ = false;                  // a write between polls failed
    std::vector<std::optional<Bytes>> forced_;   // per input: the value last forced
    std::vector<std::optional<Bytes>> written_;  // per output: the value last written

    // The run of faults since communication was last good.
    bool faulty_ = false;
    bool ever_connected_ = false;
    std::string logged_kind_;
    unsigned attempts_ = 0;
    std::chrono::steady_clock::time_point fault_since_;
    double backoff_ms_ = 0;

    // What the board shows of this device; the poll rate is counted over
    // windows of about a second.
    DeviceHealth health_;
    double rate_window_start_ = -1;
    unsigned rate_window_polls_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool snapshot_due_ = false;
    std::thread thread_;
};

}  // namespace host::io
