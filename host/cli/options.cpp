// The options of plc_host, declared with CLI11.
#include "host/cli/options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/base/exit_codes.h"
#include "host/base/messages.h"
#include "host/base/text.h"
#include "host/cli/version.h"
#include "host/module/module.h"
#include "host/session/log_reader.h"

namespace host::cli {
namespace {

void add_io_options(CLI::App &app, io::IoOptions &options) {
    app.add_option("--io", options.io_path, "bind inputs and outputs to a remote Modbus TCP device (mapping file)")
        ->type_name("FILE");
    app.add_option("--modbus-listen", options.listen,
                   "serve Modbus TCP clients on this port (loopback unless an address is named)")
        ->type_name("[ADDR:]PORT");
    app.add_option("--modbus-map", options.server_map_path,
                   "the server's map: the \"server\" list of this mapping file (default: the built-in map)")
        ->type_name("FILE");
    app.add_flag("--modbus-writable", options.writable, "let Modbus clients force inputs by writing");
}

void add_mqtt_options(CLI::App &app, Options &o) {
    app.add_option("--mqtt", o.mqtt_url,
                   "publish the controller as a Sparkplug B edge node on this broker (see "
                   "docs/mqtt.md)")
        ->type_name("mqtt://HOST[:PORT]");
    app.add_option("--mqtt-ca", o.mqtt_ca, "with mqtts://: the certificate authorities to trust (default: the system's)")
        ->type_name("FILE");
    app.add_option("--mqtt-credentials", o.mqtt_credentials,
                   "the broker's user name (first line) and password (second line), read from this file")
        ->type_name("FILE");
    app.add_option("--mqtt-options", o.mqtt_options,
                   "the node's tuning: publish period, buffer size, data QoS, REAL deadbands")
        ->type_name("FILE");
    app.add_flag("--mqtt-writable", o.mqtt_writable, "let NCMD messages force variables and release them");
    app.add_option("--sparkplug-group", o.sparkplug_group, "the Sparkplug B group of the node, or the fleet's")
        ->type_name("GROUP");
    app.add_option("--sparkplug-node", o.sparkplug_node, "the node's name (default: the host name)")->type_name("NODE");
    app.add_option("--sparkplug-primary", o.sparkplug_primary,
                   "publish births only while this host application's STATE is online")
        ->type_name("HOST_ID");
}

void add_opcua_options(CLI::App &app, opcua::OpcUaOptions &options) {
    app.add_option("--opcua-listen", options.listen,
                   "serve OPC UA clients on this port (4840 is the standard one; loopback unless an address "
                   "is named)")
        ->type_name("[ADDR:]PORT");
    app.add_option("--opcua-users", options.users_path,
                   "the OPC UA users and their password hashes (see the opcua-user command)")
        ->type_name("FILE");
    app.add_option("--opcua-trust", options.trust_dir, "trust the OPC UA client certificates in this folder")
        ->type_name("DIR");
    app.add_flag("--opcua-trust-any", options.trust_any,
                 "trust every OPC UA client certificate (for commissioning only)");
    app.add_flag("--opcua-writable", options.writable,
                 "let OPC UA users with the write role force variables by writing them");
}

}  // namespace

std::optional<int> parse_options(int argc, char **argv, Options &o) {
    CLI::App app{
        "plc_host: runs the Velmora controller module and works with it by variable name.\n"
        "Without a command it runs the live view."};
    app.require_subcommand(0, 1);

    app.add_option("--module", o.module_path, "the module to load (default: the one built beside this tool)")
        ->type_name("PATH");
    app.add_option("--manifest", o.manifest_path,
                   "the JSON variable manifest (default: the one beside the module, else the built-in table)")
        ->type_name("PATH");
    app.add_option("--plc-id", o.plc_id, "build identity as hexadecimal digit pairs, set as PLC_ID before the start")
        ->type_name("HEX");
    app.add_option("--period", o.period_text, "base period in whole milliseconds, set before the start")
        ->type_name("MS");
    // One value per --force, so that a command name after it stays a command.
    app.add_option("--force", o.force_texts, "a variable forced from the start (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME=VALUE");
    app.add_option("--watch", o.watch_names,
                   "variables to show besides the controller's own, in the notation of trace (repeatable; "
                   "names may also be given together, separated by commas)")
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME");
    app.add_option("--watch-file", o.watch_file,
                   "a saved watch table to open at start: its variables are shown, its NAME=VALUE lines forced")
        ->type_name("FILE");
    app.add_option("--scenario", o.scenario_path, "a file of timed forces and releases")->type_name("FILE");
    app.add_option("--for", o.duration_text, "how long to run, e.g. 10s or 500ms")->type_name("DURATION");
    app.add_flag("--realtime", o.realtime, "run the scans with real-time priority (see docs/realtime.md)");
    app.add_option("--priority", o.priority, "the scans' SCHED_FIFO priority with --realtime (Linux)")
        ->capture_default_str()
        ->check(CLI::Range(1, 99).description(""))
        ->type_name("N");
    app.add_flag("--simulate", o.simulate, "run the scans in virtual time, repeatably (see docs/simulation.md)");
    app.add_option("--speed", o.speed_text,
                   "with --simulate: N times real time, or max (default: max when the output is not a terminal, "
                   "else 1)")
        ->type_name("N|max");
    app.add_option("--epoch", o.epoch_text,
                   "with --simulate: the virtual start, a UTC date and time or seconds since 1970 (default "
                   "2000-01-01T00:00:00Z)")
        ->type_name("TIME");
    app.add_flag("--io-realtime", o.io_realtime,
                 "with --simulate and --io: bind the device anyway; it keeps real time, so its inputs arrive "
                 "between virtual scans as they come");

    auto *run = app.add_subcommand("run", "live view of the controller (the default)");
    auto *trace = app.add_subcommand("trace", "one CSV row per snapshot of the named variables");
    trace->add_option("names", o.trace_names, "variables to trace")->required();
    trace->add_option("--csv", o.csv_path, "write the rows to this file instead of standard output")
        ->type_name("FILE");
    auto *log = app.add_subcommand("log", "the module's message log, with tick and time stamp");
    log->add_option("--level", o.levels, "show only this level (0 to 3, repeatable)")
        ->check(CLI::Range(0, PLC_LOG_LEVEL_COUNT - 1).description(""))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("N");
    log->add_flag("--follow", o.follow, "print messages as they arrive");
    auto *vars = app.add_subcommand("vars", "list the variables of the manifest");
    auto *serve = app.add_subcommand("serve", "the web monitor: watch, force and chart the controller in a browser");
    serve->add_option("--listen", o.serve.listen, "address and port to serve on (default 127.0.0.1:8080)")
        ->type_name("ADDR:PORT");
    serve->add_option("--token-file", o.serve.token_file,
                      "read the session token from the first line of this file instead of making one")
        ->type_name("FILE");
    serve->add_flag("--read-only", o.serve.read_only, "refuse every force and release");
    auto *fleet = app.add_subcommand("fleet", "follow the Sparkplug B nodes of a group on an MQTT broker");
    fleet->add_option("--sparkplug-host-id", o.sparkplug_host_id,
                      "publish this host application's STATE (nodes given it as --sparkplug-primary wait for it)")
        ->type_name("HOST_ID");
    auto *opcua_user = app.add_subcommand(
        "opcua-user", "add an OPC UA user to --opcua-users FILE, or set its password (read from standard input)");
    opcua_user->add_option("name", o.opcua_user, "the user's name")->required();
    opcua_user->add_flag("--read-only", o.opcua_user_read_only, "the user may read but not write");
    for (auto *sub : {run, trace, log, vars, serve, fleet, opcua_user}) sub->fallthrough();
    add_io_options(app, o.io);
    add_mqtt_options(app, o);
    add_opcua_options(app, o.opcua);

    bool version = false;
    app.add_flag("--version", version, "print the tool's version, the module's build and the libraries' versions");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Every usage error exits as a bad option does: scripts see one code.
        print_error(quoted_input(e.what()) + " (plc_host --help lists the options)");
        return kExitBadInput;
    }
    if (version) {
        std::fputs(version_text(o.module_path.empty() ? default_module_path() : o.module_path).c_str(), stdout);
        return kExitOk;
    }

    for (const CLI::Option *option : app.get_options())
        if (option->count() > 0 && !option->get_lnames().empty()) o.given.insert("--" + option->get_lnames().front());
    if (*trace) o.command = Command::Trace;
    if (*log) o.command = Command::Log;
    if (*vars) o.command = Command::Vars;
    if (*serve) o.command = Command::Serve;
    if (*fleet) o.command = Command::Fleet;
    if (*opcua_user) o.command = Command::OpcuaUser;
    return std::nullopt;
}

}  // namespace host::cli
