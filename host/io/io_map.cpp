// Reading and checking the Modbus mapping file.
#include "host/io/io_map.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>

#include "host/base/failed.h"
#include "host/base/json_text.h"
#include "host/base/text.h"
#include "host/module/controller_cells.h"
#include "host/scenario/scenario.h"

namespace host::io {

using nlohmann::json;

// The returned word is also the JSON key that binding() looks up, so changing one changes the file
// format and not just the messages. The "?" is for a value outside the four enumerators.
const char *table_name(Table table) {
    switch (table) {
        case Table::DiscreteInput: return "discrete_input";
        case Table::Coil: return "coil";
        case Table::InputRegister: return "input_register";
        case Table::HoldingRegister: return "holding_register";
    }
    return "?";
}

uint16_t register_count(Type type) {
    switch (type) {
        case Type::SINT:
        case Type::USINT:
        case Type::BYTE:
        case Type::INT:
        case Type::UINT:
        case Type::WORD:
            return 1;
        case Type::DINT:
        case Type::UDINT:
        case Type::DWORD:
        case Type::REAL:
            return 2;
        case Type::LINT:
        case Type::ULINT:
        case Type::LWORD:
        case Type::LREAL:
            return 4;
        default:
            return 0;
    }
}

namespace {

constexpr Table kTables[] = {Table::DiscreteInput, Table::Coil, Table::InputRegister, Table::HoldingRegister};

// Which part of the file an entry belongs to: each allows other tables.
enum class Part {
    Inputs,
    Outputs,
    Server
};

const char *part_name(Part part) {
    return part == Part::Inputs ? "inputs" : part == Part::Outputs ? "outputs"
                                                                   : "server";
}

class Checker {
public:
    Checker(const std::string &source, const Manifest &manifest, std::string &error)
        : source_(source), manifest_(manifest), error_(error) {}

    Failed fail(const std::string &where, const std::string &what) {
        error_ = source_ + ": " + (where.empty() ? "" : where + ": ") + what;
        return {};
    }

    // Every key of an object must be one of the known ones, so that a typo
    // is reported instead of silently ignored.
    bool known_keys(const json &object, const std::string &where, std::initializer_list<const char *> keys) {
        for (const auto &item : object.items()) {
            if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return item.key() == k; }))
                return fail(where, "unknown key \"" + quoted_input(item.key()) + "\"");
        }
        return true;
    }

    bool number(const json &object, const char *key, const std::string &where, double low, double high,
                double &out) {
        auto it = object.find(key);
        if (it == object.end()) return true;
        if (!it->is_number()) return fail(where, std::string("\"") + key + "\" must be a number");
        const double v = it->get<double>();
        if (!(v >= low && v <= high))
            return fail(where, std::string("\"") + key + "\" must lie between " + trim(low) + " and " + trim(high));
        out = v;
        return true;
    }

    bool whole(const json &object, const char *key, const std::string &where, int low, int high, int &out) {
        // Starting from the current value lets a missing key pass through number() and come back
        // as the same default.
        double v = out;
        if (!number(object, key, where, low, high, v)) return false;
        // The range check has already run, so the cast to int cannot overflow. 502.0 survives the
        // round trip and is accepted; 502.5 becomes 502, differs and is refused.
        if (v != static_cast<double>(static_cast<int>(v)))
            return fail(where, std::string("\"") + key + "\" must be a whole number");
        out = static_cast<int>(v);
        return true;
    }

    std::optional<Device> device(const json &d) {
        const std::string where = "device";
        if (!d.is_object()) return fail(where, "must be an object");
        if (!known_keys(d, where, {"host", "port", "unit", "poll_ms", "timeout_ms", "backoff_max_ms"}))
            return Failed{};
        Device out;
        auto host = d.find("host");
        if (host == d.end() || !host->is_string() || host->get<std::string>().empty())
            return fail(where, "needs a \"host\" (a name or an address)");
        out.host = host->get<std::string>();
        double poll = 0;
        if (!whole(d, "port", where, 1, 65535, out.port) || !whole(d, "unit", where, 0, 255, out.unit) ||
            !number(d, "poll_ms", where, 1, 60000, poll) || !number(d, "timeout_ms", where, 1, 60000, out.timeout_ms) ||
            !number(d, "backoff_max_ms", where, 1, 600000, out.backoff_max_ms))
            return Failed{};
        if (d.contains("poll_ms")) out.poll_ms = poll;
        return out;
    }

    // One entry of a part: the variable, then each of the checks below.
    std::optional<Binding> binding(const json &e, Part part, size_t n) {
        std::string where = std::string(part_name(part)) + "[" + std::to_string(n) + "]";
        if (!e.is_object()) return fail(where, "must be an object");
        auto var = e.find("variable");
        if (var == e.end() || !var->is_string()) return fail(where, "needs a \"variable\" name");
        const std::string name = var->get<std::string>();
        where += " (" + quoted_input(name) + ")";
        // Only an input has a loss value (elsewhere its place repeats "variable").
        const char *loss_key = part == Part::Inputs ? "on_loss" : "variable";
        if (!known_keys(e, where, {"variable", "discrete_input", "coil", "input_register", "holding_register", "type", "word_order", loss_key}))
            return Failed{};

        Binding b;
        if (!address(e, where, b)) return Failed{};
        const auto type = variable_type(e, name, part, where, b);
        if (!type || !table(*type, part, where, b) || !word_order(e, where, b) || !loss_value(e, *type, where, b) ||
            !left_to_the_host(part, where, b))
            return Failed{};
        return b;
    }

private:
    // Exactly one table key, whose value is the address.
    bool address(const json &e, const std::string &where, Binding &b) {
        int tables = 0;
        int address = 0;
        for (Table t : kTables) {
            if (!e.contains(table_name(t))) continue;
            ++tables;
            b.table = t;
            if (!whole(e, table_name(t), where, 0, 65535, address)) return false;
        }
        if (tables != 1)
            return fail(where,
                        "needs exactly one address: \"discrete_input\", \"coil\", \"input_register\" or "
                        "\"holding_register\"");
        b.address = static_cast<uint16_t>(address);
        return true;
    }

    // The variable's type (a WORD or UDINT for the scan counter and the
    // status registers), which a "type" key must agree with.
    std::optional<Type> variable_type(const json &e, const std::string &name, Part part, const std::string &where,
                                      Binding &b) {
        Type type;
        const StatusName *status = nullptr;
        for (const StatusName &s : kStatusNames)
            if (name == s.name) status = &s;
        if (status) {
            if (part != Part::Server || b.table != Table::InputRegister)
                return fail(where, std::string(status->name) + " can only be an input register of the server");
            b.status = status->value;
            type = status->registers == 2 ? Type::UDINT : Type::WORD;
        } else {
            b.variable = manifest_.find(name);
            if (!b.variable) return fail(where, unknown_variable_message(name));
            type = b.variable->type;
        }
        if (auto t = e.find("type"); t != e.end()) {
            std::optional<Type> named = t->is_string() ? type_from_name(t->get<std::string>()) : std::nullopt;
            if (!named) return fail(where, "\"type\" must name an IEC elementary type");
            if (*named != type)
                return fail(where, std::string("type mismatch: the variable is ") + type_name(type) +
                                       ", the mapping says " + type_name(*named));
        }
        return type;
    }

    // What each part may bind: the device's inputs are read, its coils and
    // holding registers written; the server shows anything. Sets the count.
    bool table(Type type, Part part, const std::string &where, Binding &b) {
        const bool bit = is_bit_table(b.table);
        if (type == Type::BOOL) {
            if (!bit) return fail(where, "type mismatch: a BOOL goes to a coil or a discrete input, not to registers");
            if (part == Part::Outputs && b.table != Table::Coil)
                return fail(where, "an output goes to a coil; discrete inputs are read-only");
            b.count = 1;
        } else {
            b.count = register_count(type);
            if (b.count == 0)
                return fail(where, std::string("type mismatch: a ") + type_name(type) +
                                       " cannot be held in Modbus registers");
            if (bit)
                return fail(where, std::string("type mismatch: a ") + type_name(type) +
                                       " goes to registers, not to coils or discrete inputs");
            if (part == Part::Outputs && b.table != Table::HoldingRegister)
                return fail(where, "an output goes to holding registers; input registers are read-only");
        }
        if (b.last() > 65535) return fail(where, "runs past address 65535");
        return true;
    }

    bool word_order(const json &e, const std::string &where, Binding &b) {
        auto w = e.find("word_order");
        if (w == e.end()) return true;
        const std::string order = w->is_string() ? w->get<std::string>() : "";
        if (order == "low_first")
            b.word_order = WordOrder::LowFirst;
        else if (order == "high_first")
            b.word_order = WordOrder::HighFirst;
        else
            return fail(where, "\"word_order\" must be \"low_first\" or \"high_first\"");
        if (is_bit_table(b.table)) return fail(where, "\"word_order\" applies to registers only");
        return true;
    }

    // An input's "on_loss": "hold" (the default) or a value of its type.
    bool loss_value(const json &e, Type type, const std::string &where, Binding &b) {
        auto loss = e.find("on_loss");
        if (loss == e.end()) return true;
        std::string text;
        if (loss->is_string())
            text = loss->get<std::string>();
        else if (loss->is_boolean())
            text = loss->get<bool>() ? "TRUE" : "FALSE";
        else if (loss->is_number())
            text = loss->dump();
        else
            return fail(where, "\"on_loss\" must be \"hold\" or a value");
        if (text == "hold") return true;
        std::string why;
        b.on_loss = parse_value(type, text, why);
        if (!b.on_loss) return fail(where, "\"on_loss\": " + why);
        return true;
    }

    // A device input forces its variable at every poll: bound to a cell the
    // controller writes, the device would overwrite what the controller
    // computes.
    bool left_to_the_host(Part part, const std::string &where, const Binding &b) {
        if (part != Part::Inputs || !b.variable || !written_by_controller(b.variable->name)) return true;
        return fail(where, b.variable->name +
                               " is written by the controller, so a device cannot drive it: bind "
                               "it under \"outputs\", or bind an input cell");
    }

public:
    // The bindings of one part: a list of entries, each checked.
    bool part(const json &doc, Part p, std::vector<Binding> &out) {
        // A missing part is valid and adds nothing. On failure out may already hold earlier
        // entries; parse_io_map() then discards the whole map.
        auto it = doc.find(part_name(p));
        if (it == doc.end()) return true;
        if (!it->is_array()) return fail(part_name(p), "must be a list");
        for (size_t n = 0; n < it->size(); ++n) {
            auto b = binding((*it)[n], p, n);
            if (!b) return false;
            out.push_back(*b);
        }
        return true;
    }

    // No two bindings of one map share an address of the same table.
    bool no_overlap(const std::vector<const Binding *> &all, const char *what) {
        // The table is part of the key, so coil 5 and input register 5 do not clash. A REAL at
        // holding register 10 enters 10 and 11, and an INT at 11 then finds its address taken.
        std::map<std::pair<Table, uint32_t>, const Binding *> taken;
        for (const Binding *b : all) {
            // The counter is wider than an address on purpose: a 16-bit one would wrap from 65535
            // to 0 and the loop would not end for a binding that reaches the last address.
            for (uint32_t a = b->address; a <= b->last(); ++a) {
                // emplace() keeps the existing entry when the address is taken, so it->second is
                // the earlier binding that the message names first.
                auto [it, fresh] = taken.emplace(std::make_pair(b->table, a), b);
                if (!fresh)
                    return fail(what, "overlapping addresses: " + label(*it->second) + " and " + label(*b) +
                                          " both use " + table_name(b->table) + " " + std::to_string(a));
            }
        }
        return true;
    }

    static std::string label(const Binding &b) {
        return b.variable ? b.variable->name : std::string(status_name(b.status));
    }

private:
    static std::string trim(double v) {
        // std::to_string() writes six decimals, so 60000 arrives as "60000.000000". Stripping
        // zeros stops at the point, which protects the zeros of the whole part, and then the point
        // goes: "60000".
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }

    // These are references, so the source name, the manifest and the error string must outlive the
    // checker.
    const std::string &source_;
    const Manifest &manifest_;
    std::string &error_;
};

}  // namespace

std::optional<IoMap> parse_io_map(std::string_view text, const std::string &source, const Manifest &manifest,
                                  std::string &error) {
    Checker check(source, manifest, error);
    std::string why;
    const auto parsed = parse_json(text, why);
    if (!parsed) return check.fail("", "is not valid JSON: " + why);
    const json &doc = *parsed;
    if (!doc.is_object()) return check.fail("", "must hold a JSON object");
    if (!check.known_keys(doc, "", {"device", "inputs", "outputs", "server"})) return std::nullopt;

    IoMap map;
    map.source = source;
    if (auto d = doc.find("device"); d != doc.end()) {
        map.device = check.device(*d);
        if (!map.device) return std::nullopt;
    }
    if (!check.part(doc, Part::Inputs, map.inputs) || !check.part(doc, Part::Outputs, map.outputs))
        return std::nullopt;
    if (doc.contains("server")) {
        map.server.emplace();
        if (!check.part(doc, Part::Server, *map.server)) return std::nullopt;
    }
    if (!map.device && !(map.inputs.empty() && map.outputs.empty()))
        return check.fail("", "binds inputs or outputs but names no \"device\"");
    if (map.device && map.inputs.empty() && map.outputs.empty())
        return check.fail("device", "nothing is bound to the device (no \"inputs\" or \"outputs\")");

    // The device binding: one address, one variable, and one direction per variable.
    std::vector<const Binding *> device_bindings;
    std::set<uint32_t> bound;
    for (const auto *list : {&map.inputs, &map.outputs}) {
        for (const Binding &b : *list) {
            if (!bound.insert(b.variable->index).second)
                return check.fail(list == &map.inputs ? "inputs" : "outputs", b.variable->name + " is bound twice");
            device_bindings.push_back(&b);
        }
    }
    if (!check.no_overlap(device_bindings, "device")) return std::nullopt;
    if (map.server) {
        std::vector<const Binding *> server_bindings;
        for (const Binding &b : *map.server) server_bindings.push_back(&b);
        if (!check.no_overlap(server_bindings, "server")) return std::nullopt;
    }
    return map;
}

std::optional<IoMap> load_io_map(const std::string &path, const Manifest &manifest, std::string &error) {
    std::string text;
    if (!read_text_file(path, "the mapping file", text, error)) return std::nullopt;
    return parse_io_map(text, path, manifest, error);
}

std::vector<Binding> default_server_map(const Manifest &manifest) {
    std::vector<Binding> map;
    auto add = [&](const std::string &name, Table table, uint16_t address) {
        const Variable *v = manifest.find(name);
        if (!v) return;
        Binding b;
        b.variable = v;
        b.table = table;
        b.address = address;
        b.count = v->type == Type::BOOL ? 1 : register_count(v->type);
        if (b.count == 0) return;
        map.push_back(b);
    };
    char name[16];
    for (uint16_t n = 0; n < 8; ++n) {
        std::snprintf(name, sizeof name, "OUT_%02u", unsigned{n});
        add(name, Table::DiscreteInput, n);
    }
    // The input cells by their bit number in the input word.
    for (uint16_t n = 0; n <= 28; ++n) {
        std::snprintf(name, sizeof name, n <= 20 ? "IN_%02u" : "IN4_%02u", unsigned{n});
        add(name, Table::Coil, n);
    }
    add("MODE", Table::InputRegister, 0);
    add("STATE", Table::InputRegister, 1);
    add("INPUT_WORD", Table::InputRegister, 3);
    add("OUTPUT_WORD", Table::InputRegister, 5);
    // The scan counter, then the field device's health for SCADA.
    uint16_t address = 6;
    for (const StatusName &s : kStatusNames) {
        Binding status;
        status.table = Table::InputRegister;
        status.status = s.value;
        status.address = address;
        status.count = s.registers;
        address = static_cast<uint16_t>(address + s.registers);
        map.push_back(status);
    }
    return map;
}

std::string_view status_name(StatusValue value) {
    for (const StatusName &s : kStatusNames)
        if (s.value == value) return s.name;
    return kScanCounterName;
}

}  // namespace host::io
