// The command line as the user typed it: every option's text, unchecked, and
// which options were given at all. The plan (cli/plan.h) checks them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/commands/serve.h"
#include "host/io/io_setup.h"
#include "host/opcua/setup.h"

namespace host::cli {

enum class Command {
    Run,
    Trace,
    Log,
    Vars,
    Serve,
    Fleet,
    OpcuaUser
};

struct Options {
    Command command = Command::Run;
    std::string module_path, manifest_path, plc_id, scenario_path, duration_text, period_text;
    std::vector<std::string> force_texts;
    std::vector<std::string> watch_names;
    std::string watch_file;  // --watch-file: a saved watch table opened at start
    bool realtime = false;
    int priority = 80;
    bool simulate = false;
    std::string speed_text, epoch_text;
    bool io_realtime = false;
    // trace
    std::vector<std::string> trace_names;
    std::string csv_path;
    // log
    std::vector<int> levels;
    bool follow = false;
    // serve
    web::ServeOptions serve;
    io::IoOptions io;
    // MQTT: the Sparkplug B node (any command that runs the module) and the
    // fleet command's host application.
    std::string mqtt_url, mqtt_ca, mqtt_credentials, mqtt_options;
    std::string sparkplug_group, sparkplug_node, sparkplug_primary, sparkplug_host_id;
    bool mqtt_writable = false;
    // the OPC UA server, and opcua-user
    opcua::OpcUaOptions opcua;
    std::string opcua_user;
    bool opcua_user_read_only = false;

    // The long names of the options given ("--period"), whatever their value.
    std::set<std::string> given;
    bool has(const std::string &option) const { return given.count(option) != 0; }
};

// Parses the command line. Returns the exit code when the run ends here: a
// usage error, or --help.
std::optional<int> parse_options(int argc, char **argv, Options &options);

}  // namespace host::cli
