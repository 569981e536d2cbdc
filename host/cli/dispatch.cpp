#include "host/cli/dispatch.h"

#include <cstdio>

#include "host/base/messages.h"
#include "host/base/text.h"
#include "host/commands/commands.h"
#include "host/commands/serve.h"
#include "host/io/io_setup.h"
#include "host/mqtt/edge_node.h"
#include "host/os/os.h"
#include "host/scenario/scenario.h"

namespace host::cli {
namespace {

// Writes the run's closing lines to standard error after its command has
// returned (the scenario's result and the scan statistics), and passes the
// command's exit code on.
int finish_run(Runner &runner, int code) {
    const std::string report = runner.closing_report();
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    return code;
}

}  // namespace

int dispatch(Plan &plan) {
    std::string why;
    if (plan.command == Command::OpcuaUser)
        return opcua::command_opcua_user(plan.users_path, plan.opcua_user, plan.opcua_user_read_only);
    if (plan.command == Command::Vars) {
        // A module named on the command line must be one: listing the
        // built-in table instead would hide that it cannot be used.
        if (plan.module_named) {
            Module module;
            if (!load_module(plan.module_path, module, why)) {
                print_error(why);
                return kExitModule;
            }
        }
        return command_vars(plan.manifest);
    }

    if (plan.command == Command::Fleet) return command_fleet(plan.fleet);

    io::IoSetup io;
    if (!io.prepare(plan.io, plan.manifest, why)) {
        print_error(why);
        return kExitBadInput;
    }

    Module module;
    if (!load_module(plan.module_path, module, why)) {
        print_error(why);
        return kExitModule;
    }
    RunSettings &settings = plan.settings;
    const double period = settings.period_ms ? static_cast<double>(*settings.period_ms)
                                             : static_cast<double>(*module.common_ticktime) / 1e6;

    // The OPC UA server binds its port now, so that a port in use stops the
    // run before the module starts.
    opcua::OpcUaSetup opcua;
    if (plan.opcua) {
        std::optional<int64_t> epoch;
        if (settings.simulation) epoch = settings.simulation->epoch_seconds;
        if (settings.plc_id) plan.opcua->plc_id = *settings.plc_id;
        if (!opcua.open(std::move(*plan.opcua), plan.manifest, module, period, epoch, why)) {
            print_error(why);
            return kExitBadInput;
        }
    }
    auto attach = [&](Runner &runner, bool echo) {
        io.attach(runner, module, period, echo);
        opcua.attach(runner);
    };

    // A scenario that stops the run sets its length; the commands that end
    // by themselves otherwise do so after a default time.
    const bool length_given = settings.duration_ns || stops_itself(settings.steps);

    // The Sparkplug B node of --mqtt, beside whatever the command shows; it
    // is made before the runner it serves and ends after it.
    std::unique_ptr<mqtt::EdgeNode> node;
    if (plan.mqtt) {
        plan.mqtt->base_period_s = period / 1000.0;
        if (settings.simulation) plan.mqtt->virtual_epoch_ms = settings.simulation->epoch_seconds * 1000;
    }
    auto attach_node = [&](Runner &runner) {
        if (!plan.mqtt) return true;
        node = std::make_unique<mqtt::EdgeNode>(runner, plan.manifest, std::move(*plan.mqtt));
        if (node->attach(why)) return true;
        print_error(why);
        return false;
    };

    switch (plan.command) {
        case Command::Trace: {
            Runner runner(module, plan.manifest, std::move(settings));
            attach(runner, true);
            if (!attach_node(runner)) return kExitBadInput;
            return finish_run(runner, command_trace(runner, plan.traced, plan.csv_path));
        }
        case Command::Serve: {
            Runner runner(module, plan.manifest, std::move(settings));
            attach(runner, false);
            if (!attach_node(runner)) return kExitBadInput;
            return finish_run(runner, web::command_serve(runner, module, plan.manifest, plan.serve));
        }
        case Command::Log: {
            // Without --follow the log is printed after a short run.
            if (!plan.follow && !length_given) settings.duration_ns = kNsPerSecond;
            Runner runner(module, plan.manifest, std::move(settings));
            attach(runner, false);
            if (!attach_node(runner)) return kExitBadInput;
            return finish_run(runner, command_log(runner, plan.log_levels, plan.follow));
        }
        case Command::Run:
        case Command::Vars:
        case Command::Fleet:
        case Command::OpcuaUser: break;
    }

    RunCommand options;
    options.watch = plan.watched;
    for (const Variable &v : plan.manifest.variables())
        if (io.is_bound(v.index)) options.bound.insert(v.index);
    options.live_view = os::stdin_is_terminal() && os::terminal_draws_ansi();
    // Fed from a pipe or from nothing, the line view ends by itself.
    if (!os::stdin_is_terminal() && !length_given) settings.duration_ns = 10 * kNsPerSecond;
    Runner runner(module, plan.manifest, std::move(settings));
    attach(runner, false);
    if (!attach_node(runner)) return kExitBadInput;
    return finish_run(runner, command_run(runner, module, plan.manifest, options));
}

}  // namespace host::cli
