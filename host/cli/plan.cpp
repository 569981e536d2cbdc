#include "host/cli/plan.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>

#include "host/os/os.h"
#include "host/scenario/scenario.h"
#include "host/session/log_reader.h"

namespace host::cli {
namespace {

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

bool is_hex_pairs(const std::string &s) {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool binds_device(const Options &o) { return !o.io.io_path.empty(); }
bool serves_opcua(const Options &o) { return o.has("--opcua-listen"); }

// The single values, each on its own.
bool check_values(const Options &o, RunSettings &settings, std::string &error) {
    if (!o.plc_id.empty() || o.has("--plc-id")) {
        if (!is_hex_pairs(o.plc_id)) {
            error = "--plc-id '" + o.plc_id + "' is not pairs of hexadecimal digits";
            return false;
        }
        settings.plc_id = o.plc_id;
    }
    if (o.has("--period")) {
        settings.period_ms = parse_period(o.period_text, error);
        if (!settings.period_ms) return false;
    }
    if (o.realtime) settings.realtime_priority = o.priority;
    if (!o.duration_text.empty()) {
        settings.duration = parse_duration(o.duration_text, error);
        if (!settings.duration) {
            error = "--for: " + error;
            return false;
        }
    }
    return true;
}

// The virtual time of a simulated run.
bool plan_simulation(const Options &o, RunSettings &settings, std::string &error) {
    if (!o.simulate) return true;
    SimSettings sim;
    // A person watching sees the plant at its own pace; a file, a pipe or a
    // CI job gets the result as soon as the machine can make it.
    const bool output_is_terminal = !(o.command == Command::Trace && !o.csv_path.empty()) && os::stdout_is_terminal();
    sim.speed = output_is_terminal ? 1.0 : 0.0;
    if (o.has("--speed")) {
        auto speed = parse_speed(o.speed_text, error);
        if (!speed) {
            error = "--speed: " + error;
            return false;
        }
        sim.speed = *speed;
    }
    if (o.has("--epoch")) {
        auto epoch = parse_epoch(o.epoch_text, error);
        if (!epoch) {
            error = "--epoch: " + error;
            return false;
        }
        sim.epoch_seconds = *epoch;
    }
    settings.simulation = sim;
    return true;
}

// The manifest: named, or shipped beside the module, or compiled in.
std::optional<Manifest> load_manifest(const Options &o, const std::string &module_path, std::string &error) {
    if (!o.manifest_path.empty()) return Manifest::load(o.manifest_path, error);
    if (os::file_exists(manifest_path_for(module_path))) return Manifest::load(manifest_path_for(module_path), error);
    return Manifest::builtin();
}

// --force values first, at time 0, then the scenario's steps.
bool plan_steps(const Options &o, const Manifest &manifest, RunSettings &settings, std::string &error) {
    for (const std::string &text : o.force_texts) {
        auto assignment = parse_assignment(text, manifest, error);
        if (!assignment) {
            error = "--force " + text + ": " + error;
            return false;
        }
        Step step;
        step.action.kind = Action::Kind::Force;
        step.action.forces.push_back(std::move(*assignment));
        step.action.text = "force " + text;
        settings.steps.push_back(std::move(step));
    }
    if (o.scenario_path.empty()) return true;
    // A directory opens as a stream on some systems and reads as empty.
    std::ifstream in(o.scenario_path);
    if (!in) {
        error = "cannot open the scenario '" + o.scenario_path + "'";
        return false;
    }
    if (!os::file_exists(o.scenario_path)) {
        error = "cannot open the scenario '" + o.scenario_path + "': it is not a file";
        return false;
    }
    settings.scenario = o.scenario_path;
    auto steps = parse_scenario(in, o.scenario_path, manifest, error);
    if (!steps) return false;
    settings.steps.insert(settings.steps.end(), steps->begin(), steps->end());
    return true;
}

bool find_all(const std::vector<std::string> &names, const Manifest &manifest, const std::string &option,
              std::vector<const Variable *> &out, std::string &error) {
    for (const std::string &name : names) {
        const Variable *v = manifest.find(name);
        if (!v) {
            error = option + unknown_variable_message(name);
            return false;
        }
        out.push_back(v);
    }
    return true;
}

}  // namespace

const std::vector<OptionRule> &option_rules() {
    // clang-format off
    static const std::vector<OptionRule> rules = {
        // A real device answers in real time, whatever time the scans think
        // it is: binding one makes a simulated run neither virtual nor
        // repeatable.
        {[](const Options &o) { return o.simulate && binds_device(o) && !o.io_realtime; },
         "--io binds a real Modbus device, which does not run in virtual time: add --io-realtime "
         "to bind it to the simulated run anyway, or leave --io out"},
        {[](const Options &o) { return o.io_realtime && !(o.simulate && binds_device(o)); },
         "--io-realtime only goes with --simulate and --io"},
        {[](const Options &o) { return o.simulate && o.realtime; },
         "--realtime gives the module's own scan thread real-time priority, but a simulated run "
         "makes its scans in virtual time on the tool's thread: use one or the other"},
        {[](const Options &o) { return !o.simulate && o.has("--speed"); },
         "--speed sets the virtual time of a simulated run: add --simulate"},
        {[](const Options &o) { return !o.simulate && o.has("--epoch"); },
         "--epoch sets the virtual time of a simulated run: add --simulate"},
        {[](const Options &o) {
             return !serves_opcua(o) && o.command != Command::OpcuaUser &&
                    (o.has("--opcua-users") || o.has("--opcua-trust") || o.opcua.trust_any || o.opcua.writable);
         },
         "--opcua-users, --opcua-trust, --opcua-trust-any and --opcua-writable set up the OPC UA server: "
         "add --opcua-listen"},
        {[](const Options &o) { return o.has("--opcua-trust") && o.opcua.trust_any; },
         "--opcua-trust names the client certificates to trust and --opcua-trust-any trusts them all: "
         "use one or the other"},
        // Anonymous sessions only read, so writes need users.
        {[](const Options &o) { return o.opcua.writable && !o.has("--opcua-users"); },
         "--opcua-writable lets users with the write role force, and only --opcua-users names users: "
         "add --opcua-users FILE"},
        {[](const Options &o) { return o.command == Command::OpcuaUser && !o.has("--opcua-users"); },
         "opcua-user adds the user to a users file: add --opcua-users FILE"},
    };
    // clang-format on
    return rules;
}

std::optional<Plan> make_plan(Options o, std::string &error) {
    Plan plan;
    plan.command = o.command;
    if (!check_values(o, plan.settings, error)) return std::nullopt;
    for (const OptionRule &rule : option_rules()) {
        if (rule.applies(o)) {
            error = rule.message;
            return std::nullopt;
        }
    }
    if (!plan_simulation(o, plan.settings, error)) return std::nullopt;
    if (plan.command == Command::OpcuaUser) {
        plan.users_path = o.opcua.users_path;
        plan.opcua_user = o.opcua_user;
        plan.opcua_user_read_only = o.opcua_user_read_only;
        return plan;
    }
    if (serves_opcua(o)) {
        plan.opcua = opcua::plan_server(o.opcua, error);
        if (!plan.opcua) return std::nullopt;
    }

    plan.module_named = o.has("--module");
    plan.module_path = o.module_path.empty() ? default_module_path() : o.module_path;
    auto manifest = load_manifest(o, plan.module_path, error);
    if (!manifest) return std::nullopt;
    plan.manifest = std::move(*manifest);
    if (plan.command == Command::Vars) return plan;

    // Every name, value and scenario line is checked before the module runs.
    if (!plan_steps(o, plan.manifest, plan.settings, error)) return std::nullopt;
    if (!find_all(o.trace_names, plan.manifest, "", plan.traced, error)) return std::nullopt;
    if (!find_all(o.watch_names, plan.manifest, "--watch: ", plan.watched, error)) return std::nullopt;

    plan.csv_path = std::move(o.csv_path);
    for (int level : o.levels) plan.log_levels |= 1u << level;
    if (o.levels.empty()) plan.log_levels = kAllLogLevels;
    plan.follow = o.follow;
    plan.serve = std::move(o.serve);
    for (const Variable *v : plan.watched) plan.serve.watch.push_back(v->name);
    plan.io = std::move(o.io);
    return plan;
}

}  // namespace host::cli
