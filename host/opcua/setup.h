// The OPC UA side of a run, as the command line asks for it: --opcua-listen
// opens the server (with --opcua-users, --opcua-trust or --opcua-trust-any,
// and --opcua-writable), for every command. The options are checked with
// the plan, before the module loads; the server binds its port once the
// module is loaded, before it starts; attach() ties it to the run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/module/module.h"
#include "host/opcua/server.h"

namespace host::opcua {

struct OpcUaOptions {
    std::string listen;      // empty: no server
    std::string users_path;  // --opcua-users
    std::string trust_dir;   // --opcua-trust
    bool trust_any = false;  // --opcua-trust-any
    bool writable = false;   // --opcua-writable
};

// The listen rules of --opcua-listen: a port alone means loopback.
inline constexpr ListenRules kListenRules{"--opcua-listen", true, false};
inline constexpr int kDefaultPort = 4840;

// Checks the options on their own (the address, the users file, the trust
// folder) into the settings the server needs besides the run's; fills error
// when one is wrong.
std::optional<ServerSettings> plan_server(const OpcUaOptions &options, std::string &error);

class OpcUaSetup {
public:
    OpcUaSetup();
    ~OpcUaSetup();

    // Completes the settings with the module's identity and the base
    // period, makes the server and binds its port. Prints where it listens.
    bool open(ServerSettings settings, const Manifest &manifest, const Module &module, double period_ms,
              std::optional<int64_t> epoch_seconds, std::string &error);

    // Ties the server, when there is one, to the run.
    void attach(Runner &runner);

private:
    std::unique_ptr<Server> server_;
};

// plc_host opcua-user NAME --opcua-users FILE: adds the user or sets its
// password, read from the first line of standard input. Returns the exit code.
int command_opcua_user(const std::string &users_path, const std::string &name, bool read_only);

}  // namespace host::opcua
