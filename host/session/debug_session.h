// The host's side of the module's debug cycle: which variables are traced and
// which are forced, and a thread that collects every snapshot and decodes it.
//
// Snapshots hold the traced values in index order without any framing, so a
// snapshot can only be decoded with the set of indexes that was registered
// when the scan made it. The collecting thread therefore makes every change of
// that set itself, after decoding a snapshot and before giving the buffer back
// with FreeDebugData: while the buffer is busy no scan makes a snapshot, so the
// next snapshot it receives is the first one made with the new set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/module/manifest.h"
#include "host/module/module.h"
#include "host/module/iec_literal.h"
#include "host/session/host_clock.h"
#include "host/session/snapshot.h"

namespace host {

// Who asked for a force and when (host time, seconds). A transient force is
// the tool's own means of a write or a pulse: it is taken back by itself
// after its scans and is never a force to the user.
struct ForceOrigin {
    std::string source;
    double host_time = 0;
    bool transient = false;
};

// The source the device binding forces with: the inputs a field device
// drives are device values to the user, never forces.
inline constexpr std::string_view kDeviceSource = "device";

struct ForceRecord {
    uint32_t index = 0;
    Bytes value;
    ForceOrigin origin;
};

class DebugSession {
public:
    DebugSession(const Module &module, const Manifest &manifest, const HostClock &clock);
    ~DebugSession();

    // Watching and unwatching, at any time, by any number of users: each
    // watch of an index needs one unwatch before the index leaves the traced
    // set, so independent users (the live view, a web page, a server) never
    // take a variable away from one another. A variable stays traced while it
    // is watched or forced. watch returns false for an index the manifest does
    // not have; unwatch returns false for an index that is not watched. Like
    // forces, changes made after begin() are applied by the collecting thread
    // after its next snapshot.
    bool watch(uint32_t index);
    bool unwatch(uint32_t index);
    bool is_watched(uint32_t index) const;

    // Forcing and releasing. Before begin() they shape the first registration;
    // afterwards the collecting thread applies them after its next snapshot.
    // Each returns the request's number: every snapshot whose `changes` is at
    // least that number was made by a scan that began with the request in
    // place. A scan may begin while a registration is being made and publish
    // its snapshot after it, so a request counts from the second scan after
    // the registration on: the first one that surely began after it.
    // source names who asked ("key", "page", "--force", "scenario",
    // "modbus", ...) for the force table; the newest force of an index sets it.
    uint64_t force(uint32_t index, const Bytes &value, std::string_view source = {});
    uint64_t release(uint32_t index);
    // Releases every force but those of the device binding ("Release all"
    // leaves the device's inputs with the device).
    uint64_t release_all();

    // Writing once: the value is put in place for one scan and let go, so the
    // controller may overwrite it from then on. Pulsing: the value holds for
    // `scans` scans at least (a scan or two more when the collector is late),
    // then the opposite BOOL value is written once. Both are refused by the
    // callers for a variable that is forced (see force_origin); a later force
    // or release of the variable takes their place.
    uint64_t write(uint32_t index, const Bytes &value, std::string_view source = {});
    uint64_t pulse(uint32_t index, bool value, uint32_t scans, std::string_view source = {});
    // Who forces the variable now and since when, if anyone does (a write or
    // pulse in progress counts, as a transient origin).
    std::optional<ForceOrigin> force_origin(uint32_t index) const;
    // Several forces, or several releases, as one request: the collecting
    // thread makes them in one registration, so no scan runs with some of
    // them and without the others (a scenario step that forces two inputs,
    // the inputs of one read from a device).
    using Assignment = std::pair<uint32_t, Bytes>;
    uint64_t force(std::span<const Assignment> values, std::string_view source = {});
    uint64_t release(std::span<const uint32_t> indexes);

    // Registers the watched and forced set and starts collecting snapshots.
    // The module must have been started.
    void begin();

    // For a tool that runs the scans itself, on the thread that runs them:
    // begin_driven() makes the first registration and starts no thread.
    // After each scan, receive() takes the snapshot that the scan handed over
    // and passes it to on_snapshot; give_back() then makes the registration
    // changes asked for since and gives the buffer back, so that the next
    // scan makes its snapshot with the new set. With no scan running in
    // between, every scan hands one over and GetDebugData returns at once.
    void begin_driven();
    void receive();
    void give_back();

    // Call before stopPLC: no registration is made from then on, and the
    // snapshot that the stop hands over ends the collecting thread.
    void end();
    // Call after stopPLC.
    void join();

    // Called on the collecting thread for every decoded snapshot, which it
    // may keep (a simulated run hands over a hundred thousand a second).
    std::function<void(Snapshot &&)> on_snapshot;

    // How many force and release requests were made so far: one per call of
    // force or release, however many variables it names.
    uint64_t requests() const;

    // Snapshots whose size did not match the registered set (dropped).
    uint64_t mismatched() const { return mismatched_.load(); }

    bool is_forced(uint32_t index) const;
    // Every index the host asks to trace now: watched or forced by anyone.
    std::set<uint32_t> traced() const;

    // Every force the host asks for now, in index order, with who asked and
    // when: what the views list as the force table. The user's table leaves
    // out the device binding's inputs and the writes and pulses in progress;
    // with_device_inputs adds the device's.
    std::vector<ForceRecord> force_table(bool with_device_inputs = false) const;

private:
    struct Wanted {
        std::set<uint32_t> watched;
        std::map<uint32_t, Bytes> forced;
        // Forced indexes that are no force to the user (device inputs,
        // writes and pulses): snapshots leave them out of their forced set.
        std::set<uint32_t> quiet;
        bool operator==(const Wanted &) const = default;
    };
    // A write or pulse in progress: the request that put the value in place,
    // the first scan surely made with it, and what follows.
    struct Timed {
        uint32_t index = 0;
        uint64_t request = 0;
        uint32_t scans = 1;
        bool started = false;
        uint32_t first_tick = 0;
        std::optional<Bytes> then;  // a pulse's closing write
        std::string source;
    };

    void collect();
    // Moves the writes and pulses on after a snapshot (lock held).
    void advance_timed();
    // Records who forces an index and whether the force is quiet (lock held).
    void set_origin(uint32_t index, ForceOrigin origin);
    void drop_origin(uint32_t index);
    std::string variable_name(uint32_t index) const;
    void deliver(uint32_t tick, const void *buffer, uint32_t size, uint64_t changes);
    void register_first();
    // Brings the module's registration from applied_ to wanted. Takes the
    // debug section with suspendDebug(0) and gives it back with resumeDebug.
    void apply(const Wanted &wanted);
    bool decode(const uint8_t *data, uint32_t size, Snapshot &out) const;
    // "force NAME=VALUE" or "release NAME", for the module's log.
    std::string describe_force(uint32_t index, const Bytes *value) const;
    // Switches tracing off and drops a snapshot made before the first
    // registration.
    void drop_earlier_snapshot();
    // Writes the requests the module has just been given to its log.
    void log_requests(const std::vector<std::string> &requests) const;

    const Module &module_;
    const Manifest &manifest_;
    const HostClock &clock_;

    mutable std::mutex mutex_;
    Wanted wanted_;                            // what the host asks for
    std::map<uint32_t, unsigned> watchers_;    // per watched index, its watch count
    std::map<uint32_t, ForceOrigin> origins_;  // per forced index, who asked and when
    std::vector<Timed> timed_;                 // writes and pulses in progress
    // The newest snapshot's tick and request count (collecting thread).
    uint32_t last_tick_ = 0;
    uint64_t last_changes_ = 0;
    bool delivered_ = false;
    uint64_t requested_ = 0;  // force and release requests made
    // Each request that changed what is forced, in the order made, until the
    // module is given it: a force taken back before the next snapshot never
    // reaches the module, but the operator's action still belongs in its log.
    std::vector<std::string> unlogged_;
    // Of those, how many the module has been given (taken_), and, for the
    // registrations that no scan has surely seen yet, the request count and
    // the scan counter right after each. Collecting thread only after begin().
    uint64_t taken_ = 0;
    struct Registration {
        uint64_t requests;
        uint32_t tick;
    };
    std::deque<Registration> unseen_;
    uint64_t surely_taken_ = 0;
    bool driven_ = false;  // begin_driven(): the tool runs the scans itself
    // Notes a registration just made, and the scan counter after it.
    void note_registration();
    // The requests that a scan with this tick surely began with.
    uint64_t taken_by(uint32_t tick);
    // What the module has, and the registered indexes in index order; after
    // begin() only the collecting thread touches them.
    Wanted applied_;
    bool registered_ = false;  // whether applied_ has been registered once
    std::vector<uint32_t> layout_;
    bool ending_ = false;

    std::thread thread_;
    std::atomic<uint64_t> mismatched_{0};
};

}  // namespace host
