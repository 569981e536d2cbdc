// Set-up of the Modbus binding and server from the command line's options.
#include "host/io/io_setup.h"

#include <cstdio>

#include "host/io/io_log.h"
#include "host/io/modbus_server.h"
#include "host/io/remote_io.h"

namespace host::io {

// Defined here, where the headers included above complete RemoteIo, ModbusServer and IoLog,
// because a unique_ptr needs the full type to delete its object. Members are destroyed in reverse
// order of declaration: the server first, then the remote side, then the log both were given.
IoSetup::IoSetup() = default;
IoSetup::~IoSetup() = default;

bool IoSetup::prepare(const IoOptions &options, const Manifest &manifest, std::string &error) {
    if (!options.io_path.empty()) {
        map_ = load_io_map(options.io_path, manifest, error);
        if (!map_) return false;
        // A mapping file that holds only a server list loads without error, but gives --io nothing
        // to poll.
        if (!map_->device) {
            error = options.io_path + ": names no \"device\" to bind (--io needs one)";
            return false;
        }
        for (const auto *list : {&map_->inputs, &map_->outputs})
            for (const Binding &b : *list) bound_.insert(b.variable->index);
    }
    if (options.listen.empty()) {
        // Both options only shape a server, so without a port they are refused rather than
        // ignored. When both are given, the message names --modbus-writable.
        if (!options.server_map_path.empty() || options.writable) {
            error = std::string(options.writable ? "--modbus-writable" : "--modbus-map") + " needs --modbus-listen";
            return false;
        }
        return true;
    }
    auto server_options = parse_listen(options.listen, error);
    if (!server_options) return false;
    server_options->writable = options.writable;
    if (!options.server_map_path.empty()) {
        // Only the server list of this file is used; a device named in it is not bound. One file
        // can serve both --io and this option, and is then parsed twice.
        auto file = load_io_map(options.server_map_path, manifest, error);
        if (!file) return false;
        if (!file->server) {
            error = options.server_map_path + ": has no \"server\" list";
            return false;
        }
        server_map_ = *file->server;
    } else {
        server_map_ = default_server_map(manifest);
    }
    // The server reports through this log, which attach() binds to the
    // module; nothing is written to it before then.
    log_ = std::make_unique<IoLog>();
    server_ = std::make_unique<ModbusServer>(server_map_, *server_options, *log_);
    if (!server_->open(error)) return false;
    // The port is read back from the server because a requested port of 0 lets the system choose
    // one.
    std::fprintf(stderr, "plc_host: Modbus server listening on %s:%d (%s)\n", server_options->address.c_str(),
                 server_->port(), options.writable ? "writable" : "read-only");
    std::fflush(stderr);
    return true;
}

void IoSetup::attach(Runner &runner, const Module &module, double period_ms, bool echo) {
    if (!log_) log_ = std::make_unique<IoLog>();
    log_->bind(module, echo);
    if (map_) {
        for (const auto *list : {&map_->inputs, &map_->outputs})
            for (const Binding &b : *list) runner.watch(b.variable->index);
        remote_ = std::make_unique<RemoteIo>(runner, *map_, period_ms, *log_);
        if (!map_->outputs.empty()) runner.add_snapshot_listener([this] { remote_->snapshot_arrived(); });
    }
    for (const Binding &b : server_map_)
        if (b.variable) runner.watch(b.variable->index);
    runner.add_service([this, &runner] {
        if (remote_) remote_->start();
        if (server_) server_->start(runner); }, [this] {
        if (server_) server_->stop();
        if (remote_) remote_->stop(); });
}

}  // namespace host::io
