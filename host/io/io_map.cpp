// Reading and checking the Modbus mapping file.
#include "host/io/io_map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "host/scenario/scenario.h"

namespace host::io {

using nlohmann::json;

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
        case Type::SINT: case Type::USINT: case Type::BYTE:
        case Type::INT: case Type::UINT: case Type::WORD:
            return 1;
        case Type::DINT: case Type::UDINT: case Type::DWORD: case Type::REAL:
            return 2;
        case Type::LINT: case Type::ULINT: case Type::LWORD: case Type::LREAL:
            return 4;
        default:
            return 0;
    }
}

namespace {

constexpr Table kTables[] = {Table::DiscreteInput, Table::Coil, Table::InputRegister, Table::HoldingRegister};

// Which part of the file an entry belongs to: each allows other tables.
enum class Part { Inputs, Outputs, Server };

const char *part_name(Part part) {
    return part == Part::Inputs ? "inputs" : part == Part::Outputs ? "outputs" : "server";
}

class Checker {
public:
    Checker(const std::string &source, const Manifest &manifest, std::string &error)
        : source_(source), manifest_(manifest), error_(error) {}

    bool fail(const std::string &where, const std::string &what) {
        error_ = source_ + ": " + (where.empty() ? "" : where + ": ") + what;
        return false;
    }

    // Every key of an object must be one of the known ones, so that a typo
    // is reported instead of silently ignored.
    bool known_keys(const json &object, const std::string &where, std::initializer_list<const char *> keys) {
        for (const auto &item : object.items()) {
            if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return item.key() == k; }))
                return fail(where, "unknown key \"" + item.key() + "\"");
        }
        return true;
    }

    bool number(const json &object, const char *key, const std::string &where, double low, double high,
                double &out) {
        auto it = object.find(key);
        if (it == object.end()) return true;
        if (!it->is_number())
            return fail(where, std::string("\"") + key + "\" must be a number");
        const double v = it->get<double>();
        if (!(v >= low && v <= high))
            return fail(where, std::string("\"") + key + "\" must lie between " + trim(low) + " and " + trim(high));
        out = v;
        return true;
    }

    bool whole(const json &object, const char *key, const std::string &where, int low, int high, int &out) {
        double v = out;
        if (!number(object, key, where, low, high, v)) return false;
        if (v != static_cast<double>(static_cast<int>(v)))
            return fail(where, std::string("\"") + key + "\" must be a whole number");
        out = static_cast<int>(v);
        return true;
    }

    std::optional<Device> device(const json &d) {
        const std::string where = "device";
        if (!d.is_object()) return fail(where, "must be an object"), std::nullopt;
        if (!known_keys(d, where, {"host", "port", "unit", "poll_ms", "timeout_ms", "backoff_max_ms"}))
            return std::nullopt;
        Device out;
        auto host = d.find("host");
        if (host == d.end() || !host->is_string() || host->get<std::string>().empty())
            return fail(where, "needs a \"host\" (a name or an address)"), std::nullopt;
        out.host = host->get<std::string>();
        double poll = 0;
        if (!whole(d, "port", where, 1, 65535, out.port) || !whole(d, "unit", where, 0, 255, out.unit) ||
            !number(d, "poll_ms", where, 1, 60000, poll) || !number(d, "timeout_ms", where, 1, 60000, out.timeout_ms) ||
            !number(d, "backoff_max_ms", where, 1, 600000, out.backoff_max_ms))
            return std::nullopt;
        if (d.contains("poll_ms")) out.poll_ms = poll;
        return out;
    }

    std::optional<Binding> binding(const json &e, Part part, size_t n) {
        std::string where = std::string(part_name(part)) + "[" + std::to_string(n) + "]";
        if (!e.is_object()) return fail(where, "must be an object"), std::nullopt;
        auto var = e.find("variable");
        if (var == e.end() || !var->is_string())
            return fail(where, "needs a \"variable\" name"), std::nullopt;
        const std::string name = var->get<std::string>();
        where += " (" + name + ")";
        if (part == Part::Inputs) {
            if (!known_keys(e, where, {"variable", "discrete_input", "coil", "input_register", "holding_register",
                                       "type", "word_order", "on_loss"}))
                return std::nullopt;
        } else if (!known_keys(e, where, {"variable", "discrete_input", "coil", "input_register",
                                          "holding_register", "type", "word_order"})) {
            return std::nullopt;
        }

        Binding b;
        int tables = 0;
        int address = 0;
        for (Table t : kTables) {
            if (!e.contains(table_name(t))) continue;
            ++tables;
            b.table = t;
            if (!whole(e, table_name(t), where, 0, 65535, address)) return std::nullopt;
        }
        if (tables != 1)
            return fail(where, "needs exactly one address: \"discrete_input\", \"coil\", \"input_register\" or "
                               "\"holding_register\""),
                   std::nullopt;
        b.address = static_cast<uint16_t>(address);

        Type type;
        const StatusName *status = nullptr;
        for (const StatusName &s : kStatusNames)
            if (name == s.name) status = &s;
        if (status) {
            if (part != Part::Server || b.table != Table::InputRegister)
                return fail(where, std::string(status->name) + " can only be an input register of the server"),
                       std::nullopt;
            b.status = status->value;
            type = status->registers == 2 ? Type::UDINT : Type::WORD;
        } else {
            b.variable = manifest_.find(name);
            if (!b.variable) return fail(where, unknown_variable_message(name)), std::nullopt;
            type = b.variable->type;
        }
        if (auto t = e.find("type"); t != e.end()) {
            std::optional<Type> named = t->is_string() ? type_from_name(t->get<std::string>()) : std::nullopt;
            if (!named) return fail(where, "\"type\" must name an IEC elementary type"), std::nullopt;
            if (*named != type)
                return fail(where, std::string("type mismatch: the variable is ") + type_name(type) +
                                       ", the mapping says " + type_name(*named)),
                       std::nullopt;
        }

        // What each part may bind: the device's inputs are read, its coils
        // and holding registers written; the server shows anything.
        const bool bit = is_bit_table(b.table);
        if (type == Type::BOOL) {
            if (!bit)
                return fail(where, "type mismatch: a BOOL goes to a coil or a discrete input, not to registers"),
                       std::nullopt;
            if (part == Part::Outputs && b.table != Table::Coil)
                return fail(where, "an output goes to a coil; discrete inputs are read-only"), std::nullopt;
            b.count = 1;
        } else {
            b.count = register_count(type);
            if (b.count == 0)
                return fail(where, std::string("type mismatch: a ") + type_name(type) +
                                       " cannot be held in Modbus registers"),
                       std::nullopt;
            if (bit)
                return fail(where, std::string("type mismatch: a ") + type_name(type) +
                                       " goes to registers, not to coils or discrete inputs"),
                       std::nullopt;
            if (part == Part::Outputs && b.table != Table::HoldingRegister)
                return fail(where, "an output goes to holding registers; input registers are read-only"),
                       std::nullopt;
        }
        if (b.last() > 65535) return fail(where, "runs past address 65535"), std::nullopt;

        if (auto w = e.find("word_order"); w != e.end()) {
            const std::string order = w->is_string() ? w->get<std::string>() : "";
            if (order == "low_first") b.word_order = WordOrder::LowFirst;
            else if (order == "high_first") b.word_order = WordOrder::HighFirst;
            else return fail(where, "\"word_order\" must be \"low_first\" or \"high_first\""), std::nullopt;
            if (bit) return fail(where, "\"word_order\" applies to registers only"), std::nullopt;
        }
        if (auto loss = e.find("on_loss"); loss != e.end()) {
            std::string text;
            if (loss->is_string()) text = loss->get<std::string>();
            else if (loss->is_boolean()) text = loss->get<bool>() ? "TRUE" : "FALSE";
            else if (loss->is_number()) text = loss->dump();
            else return fail(where, "\"on_loss\" must be \"hold\" or a value"), std::nullopt;
            if (text != "hold") {
                std::string why;
                b.on_loss = parse_value(type, text, why);
                if (!b.on_loss) return fail(where, "\"on_loss\": " + why), std::nullopt;
            }
        }
        return b;
    }

    // The bindings of one part: a list of entries, each checked.
    bool part(const json &doc, Part p, std::vector<Binding> &out) {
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
        std::map<std::pair<Table, uint32_t>, const Binding *> taken;
        for (const Binding *b : all) {
            for (uint32_t a = b->address; a <= b->last(); ++a) {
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
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }

    const std::string &source_;
    const Manifest &manifest_;
    std::string &error_;
};

}  // namespace

std::optional<IoMap> parse_io_map(std::string_view text, const std::string &source, const Manifest &manifest,
                                  std::string &error) {
    Checker check(source, manifest, error);
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return check.fail("", "is not valid JSON"), std::nullopt;
    if (!doc.is_object()) return check.fail("", "must hold a JSON object"), std::nullopt;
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
        return check.fail("", "binds inputs or outputs but names no \"device\""), std::nullopt;
    if (map.device && map.inputs.empty() && map.outputs.empty())
        return check.fail("device", "nothing is bound to the device (no \"inputs\" or \"outputs\")"), std::nullopt;

    // The device binding: one address, one variable, and one direction per variable.
    std::vector<const Binding *> device_bindings;
    std::set<uint32_t> bound;
    for (const auto *list : {&map.inputs, &map.outputs}) {
        for (const Binding &b : *list) {
            if (!bound.insert(b.variable->index).second)
                return check.fail(list == &map.inputs ? "inputs" : "outputs",
                                  b.variable->name + " is bound twice"),
                       std::nullopt;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the mapping file '" + path + "'";
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
