#include "host/cli/plan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "host/base/messages.h"
#include "host/base/text.h"
#include "host/os/os.h"
#include "host/scenario/scenario.h"
#include "host/session/log_reader.h"
#include "host/ui/watch_file.h"

namespace host::cli {
namespace {

// The scan timer runs in whole milliseconds, so a period is refused unless it
// is one: running another period than the one asked for would mislead.
std::optional<uint32_t> parse_period(const std::string &text, std::string &error) {
    double ms = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(ms)) {
        error = "--period '" + quoted_input(text) + "' is not a number of milliseconds";
        return std::nullopt;
    }
    if (ms < 1 || ms > 3600000) {
        error = "--period " + quoted_input(text) + " lies outside 1 to 3600000 ms";
        return std::nullopt;
    }
    if (ms != std::floor(ms)) {
        error = "--period " + quoted_input(text) + ": the scan timer runs in whole milliseconds; give a whole number such as " +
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
            error = "--plc-id '" + quoted_input(o.plc_id) + "' is not pairs of hexadecimal digits";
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
        settings.duration_ns = parse_duration(o.duration_text, error);
        if (!settings.duration_ns) {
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
            error = "--force " + quoted_input(text) + ": " + error;
            return false;
        }
        for (const Step &earlier : settings.steps) {
            if (earlier.action.forces.front().first == assignment->first) {
                error = "--force " + quoted_input(text) + ": " + assignment->first->name +
                        " is already forced by " + quoted_input(earlier.action.text.substr(6)) +
                        "; give each variable one --force";
                return false;
            }
        }
        Step step;
        step.action.kind = Action::Kind::Force;
        step.action.forces.push_back(std::move(*assignment));
        step.action.text = "force " + text;
        step.action.source = "--force";
        settings.steps.push_back(std::move(step));
    }
    if (o.scenario_path.empty()) return true;
    std::string text;
    if (!read_text_file(o.scenario_path, "the scenario", text, error)) return false;
    std::istringstream in(text);
    settings.scenario = o.scenario_path;
    auto steps = parse_scenario(in, o.scenario_path, manifest, error);
    if (!steps) return false;
    // Said at once, also when a later check refuses the run.
    if (steps->empty()) print_warning("the scenario '" + quoted_input(o.scenario_path) + "' has no steps");
    settings.steps.insert(settings.steps.end(), steps->begin(), steps->end());
    return true;
}

// A simulated run as fast as the machine goes makes millions of scans a
// second: without --for or a stop it would fill a disk with rows. The
// commands that end by themselves (log without --follow, the line view fed
// from a pipe) and the live view, which its user ends, need neither.
bool has_an_end(const Options &o, const RunSettings &settings, std::string &error) {
    if (!settings.simulation || settings.simulation->speed != 0) return true;
    if (settings.duration_ns || stops_itself(settings.steps)) return true;
    if (o.command == Command::Log && !o.follow) return true;
    if (o.command == Command::Run) return true;
    error =
        "a simulated run at --speed max has no end here and would run without bound: give --for DURATION, "
        "or end the scenario with a stop step";
    return false;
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

// --watch-file: its variables join --watch's, its values are forced from the
// start like --force's (before the scenario's steps at time 0).
bool plan_watch_file(const Options &o, Plan &plan, std::string &error) {
    if (o.watch_file.empty()) return true;
    auto table = load_watch_file(o.watch_file, plan.manifest, error);
    if (!table) {
        error = "--watch-file: " + error;
        return false;
    }
    Step step;
    step.action.kind = Action::Kind::Force;
    step.action.source = "--watch-file";
    step.action.text = "force from " + o.watch_file;
    for (const WatchEntry &e : *table) {
        if (std::find(plan.watched.begin(), plan.watched.end(), e.variable) == plan.watched.end())
            plan.watched.push_back(e.variable);
        if (e.force) step.action.forces.emplace_back(e.variable, *e.force);
    }
    if (!step.action.forces.empty()) {
        // At time 0, after --force's steps and before the scenario's.
        size_t at = 0;
        while (at < plan.settings.steps.size() && plan.settings.steps[at].action.source == "--force") ++at;
        plan.settings.steps.insert(plan.settings.steps.begin() + static_cast<std::ptrdiff_t>(at), std::move(step));
    }
    return true;
}

bool any_node_option(const Options &o) {
    for (const char *name : {"--sparkplug-node", "--sparkplug-primary", "--mqtt-writable", "--mqtt-options"})
        if (o.has(name)) return true;
    return false;
}

bool any_mqtt_option(const Options &o) {
    for (const char *name : {"--sparkplug-group", "--mqtt-ca", "--mqtt-credentials"})
        if (o.has(name)) return true;
    return any_node_option(o);
}

// The broker and the names that a node and the fleet share. Nothing of the
// credentials is ever shown, not even in an error.
bool plan_broker(const Options &o, mqtt::BrokerUrl &broker, std::string &ca_file,
                 std::optional<mqtt::Credentials> &credentials, std::string &error) {
    auto url = mqtt::parse_broker_url(o.mqtt_url, error);
    if (!url) return false;
    broker = *url;
    if (o.has("--mqtt-ca")) {
        if (!broker.tls) {
            error = "--mqtt-ca goes with an mqtts:// broker";
            return false;
        }
        if (!os::file_exists(o.mqtt_ca)) {
            error = "--mqtt-ca: cannot read '" + o.mqtt_ca + "'";
            return false;
        }
        ca_file = o.mqtt_ca;
    }
    if (o.has("--mqtt-credentials")) {
        credentials = mqtt::read_credentials(o.mqtt_credentials, error);
        if (!credentials) return false;
    }
    if (!mqtt::valid_topic_level(o.sparkplug_group)) {
        error = "--sparkplug-group '" + o.sparkplug_group + "': a group name needs a character and none of + # /";
        return false;
    }
    return true;
}

bool plan_mqtt_node(const Options &o, const Manifest &manifest, Plan &plan, std::string &error) {
    if (!o.has("--mqtt")) return true;
    mqtt::NodeSettings node;
    if (!plan_broker(o, node.broker, node.ca_file, node.credentials, error)) return false;
    node.group = o.sparkplug_group;
    node.node = o.has("--sparkplug-node") ? o.sparkplug_node : os::host_name();
    if (!mqtt::valid_topic_level(node.node)) {
        error = "--sparkplug-node '" + node.node + "': a node name needs a character and none of + # /";
        return false;
    }
    if (o.has("--sparkplug-primary")) {
        if (!mqtt::valid_topic_level(o.sparkplug_primary)) {
            error = "--sparkplug-primary '" + o.sparkplug_primary + "': a host id needs a character and none of + # /";
            return false;
        }
        node.primary_host = o.sparkplug_primary;
    }
    node.writable = o.mqtt_writable;
    if (o.has("--mqtt-options")) {
        auto tuning = mqtt::read_node_tuning(o.mqtt_options, manifest, error);
        if (!tuning) return false;
        node.tuning = std::move(*tuning);
    }
    plan.mqtt = std::move(node);
    return true;
}

bool plan_fleet(const Options &o, RunSettings &settings, Plan &plan, std::string &error) {
    mqtt::FleetSettings &fleet = plan.fleet;
    if (!plan_broker(o, fleet.broker, fleet.ca_file, fleet.credentials, error)) return false;
    fleet.group = o.sparkplug_group;
    if (!o.sparkplug_host_id.empty() && !mqtt::valid_topic_level(o.sparkplug_host_id)) {
        error = "--sparkplug-host-id '" + o.sparkplug_host_id + "': a host id needs none of + # /";
        return false;
    }
    fleet.host_id = o.sparkplug_host_id;
    if (settings.duration_ns) fleet.duration = static_cast<double>(*settings.duration_ns) / 1e9;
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
        // MQTT: a node or the fleet on a broker.
        {[](const Options &o) { return o.command == Command::Fleet && !(o.has("--mqtt") && o.has("--sparkplug-group")); },
         "fleet follows the nodes of one group on a broker: give --mqtt URL and --sparkplug-group GROUP"},
        {[](const Options &o) { return o.command == Command::Fleet && any_node_option(o); },
         "--sparkplug-node, --sparkplug-primary, --mqtt-writable and --mqtt-options set up a node; "
         "fleet is a host application (its own STATE goes with --sparkplug-host-id)"},
        {[](const Options &o) { return !o.has("--mqtt") && any_mqtt_option(o); },
         "--sparkplug-*, --mqtt-ca, --mqtt-credentials, --mqtt-options and --mqtt-writable go with --mqtt URL"},
        {[](const Options &o) { return o.command == Command::Vars && o.has("--mqtt"); },
         "vars lists the manifest without running the module, so there is nothing to publish: leave --mqtt out"},
        {[](const Options &o) { return o.has("--mqtt") && !o.has("--sparkplug-group"); },
         "--mqtt needs --sparkplug-group GROUP: the Sparkplug B group the node belongs to"},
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
    if (plan.command == Command::Fleet) {
        if (!plan_fleet(o, plan.settings, plan, error)) return std::nullopt;
        return plan;
    }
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
    if (!has_an_end(o, plan.settings, error)) return std::nullopt;
    if (!find_all(o.trace_names, plan.manifest, "", plan.traced, error)) return std::nullopt;
    if (!find_all(o.watch_names, plan.manifest, "--watch: ", plan.watched, error)) return std::nullopt;
    if (!plan_watch_file(o, plan, error)) return std::nullopt;
    if (!plan_mqtt_node(o, plan.manifest, plan, error)) return std::nullopt;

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
