// The plan of one invocation: the options checked against each other and
// turned into what the command runs with. Every name, value, file and
// combination is checked here, before the module is loaded or started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/module/manifest.h"
#include "host/mqtt/settings.h"
#include "host/mqtt/sparkplug.h"
#include "host/run/runner.h"

namespace host::cli {

// The traced and watched variables and the steps point into the manifest,
// so a plan moves but is never copied.
struct Plan {
    Plan() = default;
    Plan(Plan &&) = default;
    Plan &operator=(Plan &&) = default;
    Plan(const Plan &) = delete;

    Command command = Command::Run;
    std::string module_path;
    bool module_named = false;  // --module was given
    Manifest manifest;
    RunSettings settings;
    std::vector<const Variable *> traced;   // trace's names
    std::vector<const Variable *> watched;  // --watch
    std::string csv_path;
    unsigned log_levels = 0;  // a mask of levels
    bool follow = false;
    web::ServeOptions serve;
    io::IoOptions io;
    // --mqtt: the Sparkplug B node of a run, or the fleet command's settings.
    std::optional<mqtt::NodeSettings> mqtt;
    mqtt::FleetSettings fleet;
    // The OPC UA server, when --opcua-listen is given; opcua-user's user.
    std::optional<opcua::ServerSettings> opcua;
    std::string users_path;
    std::string opcua_user;
    bool opcua_user_read_only = false;
};

// One rule between options: when `applies` holds for the options given, the
// invocation is refused with `message`.
struct OptionRule {
    bool (*applies)(const Options &);
    const char *message;
};

// The rules that options given together must keep, in the order checked.
const std::vector<OptionRule> &option_rules();

// Checks the options and makes the plan; on failure fills error, and the
// exit code is kExitBadInput.
std::optional<Plan> make_plan(Options options, std::string &error);

}  // namespace host::cli
