// The Modbus side of a run, as the command line asks for it: --io binds a
// remote device, --modbus-listen opens a server (read-only unless
// --modbus-writable; its map is the default one unless --modbus-map names a
// file with a "server" list). Everything is read and checked, and the
// server's port opened, before the module starts; attach() then ties the
// threads to the run.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/io/io_map.h"
#include "host/run/runner.h"

namespace host::io {

class RemoteIo;
class ModbusServer;
class IoLog;

struct IoOptions {
    std::string io_path;
    std::string listen;
    std::string server_map_path;
    bool writable = false;
};

class IoSetup {
public:
    IoSetup();
    ~IoSetup();

    // Reads the mapping files and opens the server's port. On failure fills
    // error and returns false; the exit code is kExitBadInput either way.
    bool prepare(const IoOptions &options, const Manifest &manifest, std::string &error);

    // Whether the run polls a remote device (which keeps real time).
    bool has_device() const { return map_ && map_->device.has_value(); }
    bool has_server() const { return server_ != nullptr; }
    // Whether the device binding drives this variable (an input the device
    // forces, or an output it receives).
    bool is_bound(uint32_t index) const { return bound_.count(index) != 0; }

    // Traces what the bindings and the server read, and starts and stops
    // their threads with the run. echo also prints faults on standard error,
    // for commands that show no log. Call before runner.run().
    void attach(Runner &runner, const Module &module, double period_ms, bool echo);

private:
    std::optional<IoMap> map_;
    std::vector<Binding> server_map_;
    std::set<uint32_t> bound_;
    std::unique_ptr<IoLog> log_;
    std::unique_ptr<RemoteIo> remote_;
    std::unique_ptr<ModbusServer> server_;
};

}  // namespace host::io
