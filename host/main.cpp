// plc_host: runs the controller module, shows it live, traces and forces its
// variables by name, reads its log and serves its Python requests.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>

#include "host/commands.h"
#include "host/io/io_setup.h"
#include "host/os.h"
#include "host/output.h"
#include "host/web/serve.h"

namespace host {
namespace {

int bad_input(const std::string &message) {
    std::fprintf(stderr, "plc_host: error: %s\n", message.c_str());
    return kExitBadInput;
}

// The scan timer runs in whole milliseconds, so a period is refused unless it
// is one: running another period than the one asked for would mislead.
std::optional<uint32_t> parse_period(const std::string &text, std::string &error) {
    double ms = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(ms)) {
        error = "--period '" + text + "' is not a number of milliseconds";
        return std::nullopt;
    }
    if (ms < 1 || ms > 3600000) {
        error = "--period " + text + " lies outside 1 to 3600000 ms";
        return std::nullopt;
    }
    if (ms != std::floor(ms)) {
        error = "--period " + text + ": the scan timer runs in whole milliseconds; give a whole number such as " +
                std::to_string(static_cast<uint32_t>(ms)) + " or " + std::to_string(static_cast<uint32_t>(ms) + 1);
        return std::nullopt;
    }
    return static_cast<uint32_t>(ms);
}

// Runs a command and then writes the run's closing lines to standard error:
// the scenario's result and the scan statistics.
int finish_run(Runner &runner, int code) {
    const std::string report = runner.closing_report();
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    return code;
}

// The vars command: one line per variable. A listing that did not reach its
// reader is a failure like any other output's, except that a reader who quit
// (head, a pager) had what was wanted.
int list_variables(const Manifest &manifest) {
    Output out = Output::standard_output();
    out.write("# " + manifest.source() + "\n");
    for (const Variable &v : manifest.variables()) {
        char index[16];
        std::snprintf(index, sizeof index, "%3u  ", v.index);
        std::string name = v.name;
        if (name.size() < 20) name.resize(20, ' ');
        out.write(index + name + " " + type_name(v.type) + "\n");
    }
    if (!out.close() && !out.reader_gone()) {
        std::fprintf(stderr, "plc_host: error: %s\n", out.error_message().c_str());
        return kExitWriteFailed;
    }
    return kExitOk;
}

bool is_hex_pairs(const std::string &s) {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

int run_main(int argc, char **argv) {
    CLI::App app{"plc_host: runs the Velmora controller module and works with it by variable name.\n"
                 "Without a command it runs the live view."};
    app.require_subcommand(0, 1);

    std::string module_path, manifest_path, plc_id, scenario_path, duration_text, period_text;
    std::vector<std::string> force_texts;
    app.add_option("--module", module_path, "the module to load (default: the one built beside this tool)")
        ->type_name("PATH");
    app.add_option("--manifest", manifest_path,
                   "the JSON variable manifest (default: the one beside the module, else the built-in table)")
        ->type_name("PATH");
    app.add_option("--plc-id", plc_id, "build identity as hexadecimal digit pairs, set as PLC_ID before the start")
        ->type_name("HEX");
    app.add_option("--period", period_text, "base period in whole milliseconds, set before the start")
        ->type_name("MS");
    // One value per --force, so that a command name after it stays a command.
    app.add_option("--force", force_texts, "a variable forced from the start (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME=VALUE");
    std::vector<std::string> watch_names;
    app.add_option("--watch", watch_names,
                   "variables to show besides the controller's own, in the notation of trace (repeatable; "
                   "names may also be given together, separated by commas)")
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME");
    app.add_option("--scenario", scenario_path, "a file of timed forces and releases")->type_name("FILE");
    app.add_option("--for", duration_text, "how long to run, e.g. 10s or 500ms")->type_name("DURATION");
    bool realtime = false;
    int priority = 80;
    app.add_flag("--realtime", realtime, "run the scans with real-time priority (see docs/realtime.md)");
    app.add_option("--priority", priority, "the scans' SCHED_FIFO priority with --realtime (Linux)")
        ->capture_default_str()
        ->check(CLI::Range(1, 99).description(""))
        ->type_name("N");
    bool simulate = false;
    std::string speed_text, epoch_text;
    app.add_flag("--simulate", simulate, "run the scans in virtual time, repeatably (see docs/simulation.md)");
    app.add_option("--speed", speed_text,
                   "with --simulate: N times real time, or max (default: max when the output is not a terminal, "
                   "else 1)")
        ->type_name("N|max");
    app.add_option("--epoch", epoch_text,
                   "with --simulate: the virtual start, a UTC date and time or seconds since 1970 (default "
                   "2000-01-01T00:00:00Z)")
        ->type_name("TIME");
    bool io_realtime = false;
    app.add_flag("--io-realtime", io_realtime,
                 "with --simulate and --io: bind the device anyway; it keeps real time, so its inputs arrive "
                 "between virtual scans as they come");

    auto *run = app.add_subcommand("run", "live view of the controller (the default)");
    auto *trace = app.add_subcommand("trace", "one CSV row per snapshot of the named variables");
    std::vector<std::string> trace_names;
    std::string csv_path;
    trace->add_option("names", trace_names, "variables to trace")->required();
    trace->add_option("--csv", csv_path, "write the rows to this file instead of standard output")
        ->type_name("FILE");
    auto *log = app.add_subcommand("log", "the module's message log, with tick and time stamp");
    std::vector<int> levels;
    bool follow = false;
    log->add_option("--level", levels, "show only this level (0 to 3, repeatable)")
        ->check(CLI::Range(0, PLC_LOG_LEVEL_COUNT - 1).description(""))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("N");
    log->add_flag("--follow", follow, "print messages as they arrive");
    auto *vars = app.add_subcommand("vars", "list the variables of the manifest");
    auto *serve = app.add_subcommand("serve", "the web monitor: watch, force and chart the controller in a browser");
    web::ServeOptions serve_options;
    serve->add_option("--listen", serve_options.listen, "address and port to serve on (default 127.0.0.1:8080)")
        ->type_name("ADDR:PORT");
    serve->add_option("--token-file", serve_options.token_file,
                      "read the session token from the first line of this file instead of making one")
        ->type_name("FILE");
    serve->add_flag("--read-only", serve_options.read_only, "refuse every force and release");
    for (auto *sub : {run, trace, log, vars, serve}) sub->fallthrough();
    io::IoOptions io_options;
    io::add_io_options(app, io_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }

    RunSettings settings;
    if (!plc_id.empty() || app.count("--plc-id")) {
        if (!is_hex_pairs(plc_id)) return bad_input("--plc-id '" + plc_id + "' is not pairs of hexadecimal digits");
        settings.plc_id = plc_id;
    }
    if (app.count("--period")) {
        std::string why;
        settings.period_ms = parse_period(period_text, why);
        if (!settings.period_ms) return bad_input(why);
    }
    if (realtime) settings.realtime_priority = priority;
    if (!duration_text.empty()) {
        std::string why;
        settings.duration = parse_duration(duration_text, why);
        if (!settings.duration) return bad_input("--for: " + why);
    }

    // A real device answers in real time, whatever time the scans think it
    // is: binding one makes a simulated run neither virtual nor repeatable.
    if (simulate && !io_options.io_path.empty() && !io_realtime)
        return bad_input(
            "--io binds a real Modbus device, which does not run in virtual time: add --io-realtime "
            "to bind it to the simulated run anyway, or leave --io out");
    if (io_realtime && !(simulate && !io_options.io_path.empty()))
        return bad_input("--io-realtime only goes with --simulate and --io");
    if (simulate && realtime)
        return bad_input(
            "--realtime gives the module's own scan thread real-time priority, but a simulated run "
            "makes its scans in virtual time on the tool's thread: use one or the other");
    if (simulate) {
        SimSettings sim;
        std::string why;
        // A person watching sees the plant at its own pace; a file, a pipe or
        // a CI job gets the result as soon as the machine can make it.
        const bool output_is_terminal = !(*trace && !csv_path.empty()) && os::stdout_is_terminal();
        sim.speed = output_is_terminal ? 1.0 : 0.0;
        if (app.count("--speed")) {
            auto speed = parse_speed(speed_text, why);
            if (!speed) return bad_input("--speed: " + why);
            sim.speed = *speed;
        }
        if (app.count("--epoch")) {
            auto epoch = parse_epoch(epoch_text, why);
            if (!epoch) return bad_input("--epoch: " + why);
            sim.epoch_seconds = *epoch;
        }
        settings.simulation = sim;
    } else if (app.count("--speed") || app.count("--epoch")) {
        return bad_input(std::string(app.count("--speed") ? "--speed" : "--epoch") +
                         " sets the virtual time of a simulated run: add --simulate");
    }

    if (module_path.empty()) module_path = default_module_path();

    // The manifest: named, or shipped beside the module, or compiled in.
    std::optional<Manifest> manifest;
    std::string why;
    if (!manifest_path.empty()) {
        manifest = Manifest::load(manifest_path, why);
    } else if (os::file_exists(manifest_path_for(module_path))) {
        manifest = Manifest::load(manifest_path_for(module_path), why);
    } else {
        manifest = Manifest::builtin();
    }
    if (!manifest) return bad_input(why);

    if (*vars) {
        // A module named on the command line must be one: listing the
        // built-in table instead would hide that it cannot be used.
        if (app.count("--module")) {
            Module module;
            if (!load_module(module_path, module, why)) {
                std::fprintf(stderr, "plc_host: error: %s\n", why.c_str());
                return kExitModule;
            }
        }
        return list_variables(*manifest);
    }

    // Every name, value and scenario line is checked before the module runs.
    for (const std::string &text : force_texts) {
        auto assignment = parse_assignment(text, *manifest, why);
        if (!assignment) return bad_input("--force " + text + ": " + why);
        Step step;
        step.action.kind = Action::Kind::Force;
        step.action.forces.push_back(std::move(*assignment));
        step.action.text = "force " + text;
        settings.steps.push_back(std::move(step));
    }
    if (!scenario_path.empty()) {
        // A directory opens as a stream on some systems and reads as empty.
        std::ifstream in(scenario_path);
        if (!in) return bad_input("cannot open the scenario '" + scenario_path + "'");
        if (!os::file_exists(scenario_path))
            return bad_input("cannot open the scenario '" + scenario_path + "': it is not a file");
        settings.scenario = scenario_path;
        auto steps = parse_scenario(in, scenario_path, *manifest, why);
        if (!steps) return bad_input(why);
        settings.steps.insert(settings.steps.end(), steps->begin(), steps->end());
    }
    std::vector<const Variable *> traced;
    for (const std::string &name : trace_names) {
        const Variable *v = manifest->find(name);
        if (!v) return bad_input(unknown_variable_message(name));
        traced.push_back(v);
    }

    std::vector<const Variable *> watched;
    for (const std::string &name : watch_names) {
        const Variable *v = manifest->find(name);
        if (!v) return bad_input("--watch: " + unknown_variable_message(name));
        watched.push_back(v);
    }
    io::IoSetup io;
    if (!io.prepare(io_options, *manifest, why)) return bad_input(why);

    Module module;
    if (!load_module(module_path, module, why)) {
        std::fprintf(stderr, "plc_host: error: %s\n", why.c_str());
        return kExitModule;
    }
    const double period = settings.period_ms ? static_cast<double>(*settings.period_ms)
                                             : static_cast<double>(*module.common_ticktime) / 1e6;

    // A scenario that stops the run sets its length; the commands that end
    // by themselves otherwise do so after a default time.
    const bool length_given = settings.duration || stops_itself(settings.steps);

    if (*trace) {
        Runner runner(module, *manifest, std::move(settings));
        io.attach(runner, module, period, true);
        return finish_run(runner, command_trace(runner, traced, csv_path));
    }
    if (*serve) {
        for (const Variable *v : watched) serve_options.watch.push_back(v->name);
        Runner runner(module, *manifest, std::move(settings));
        io.attach(runner, module, period, false);
        return finish_run(runner, web::command_serve(runner, module, *manifest, serve_options));
    }
    if (*log) {
        unsigned mask = 0;
        for (int level : levels) mask |= 1u << level;
        if (levels.empty()) mask = kAllLogLevels;
        // Without --follow the log is printed after a short run.
        if (!follow && !length_given) settings.duration = 1.0;
        Runner runner(module, *manifest, std::move(settings));
        io.attach(runner, module, period, false);
        return finish_run(runner, command_log(runner, mask, follow));
    }

    RunCommand options;
    options.watch = watched;
    for (const Variable &v : manifest->variables())
        if (io.is_bound(v.index)) options.bound.insert(v.index);
    options.live_view = os::stdin_is_terminal() && os::terminal_draws_ansi();
    // Fed from a pipe or from nothing, the line view ends by itself.
    if (!os::stdin_is_terminal() && !length_given) settings.duration = 10.0;
    Runner runner(module, *manifest, std::move(settings));
    io.attach(runner, module, period, false);
    return finish_run(runner, command_run(runner, module, *manifest, options));
}

}  // namespace
}  // namespace host

int main(int argc, char **argv) { return host::run_main(argc, argv); }
