// Fuzz target: the Modbus mapping file parser of plc_host.
//
// Each input is the text of a mapping file, checked against the built-in
// variable manifest. Whatever the text, the parser returns a map or a message
// that names the file; it never crashes or throws. A map it accepts keeps the
// promises the binding and the server rely on: every binding's variable is in
// the manifest, its width fits its type and its table, it ends within the
// address space, no two bindings of the device (or of the server) share an
// address, and a register value read back after writing it is the same value.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "host/io/io_map.h"
#include "host/io/register_codec.h"

namespace {

using host::io::Binding;
using host::io::Table;

const host::Manifest &manifest() {
    static const host::Manifest m = host::Manifest::builtin();
    return m;
}

void check_binding(const Binding &b, bool server) {
    FUZZ_CHECK(b.count >= 1 && b.count <= 4);
    FUZZ_CHECK(b.last() <= 65535);
    if (!b.variable) {
        FUZZ_CHECK(server && b.table == Table::InputRegister && b.count == 1);
        return;
    }
    FUZZ_CHECK(manifest().at(b.variable->index) == b.variable);
    if (b.variable->type == host::Type::BOOL) {
        FUZZ_CHECK(host::io::is_bit_table(b.table) && b.count == 1);
    } else {
        FUZZ_CHECK(!host::io::is_bit_table(b.table));
        FUZZ_CHECK(b.count == host::io::register_count(b.variable->type));
    }
    if (b.on_loss) {
        FUZZ_CHECK(b.on_loss->size() == host::type_size(b.variable->type));
        if (!host::io::is_bit_table(b.table)) {
            uint16_t registers[4] = {};
            host::io::value_to_registers(b, *b.on_loss, registers);
            FUZZ_CHECK(host::io::registers_to_value(b, registers) == *b.on_loss);
        }
    }
}

void check_disjoint(const std::vector<const Binding *> &bindings) {
    std::set<std::pair<Table, uint32_t>> taken;
    for (const Binding *b : bindings)
        for (uint32_t a = b->address; a <= b->last(); ++a) FUZZ_CHECK(taken.emplace(b->table, a).second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const auto map = host::io::parse_io_map(text, "fuzz.json", manifest(), error);
    if (!map) {
        FUZZ_CHECK(error.rfind("fuzz.json: ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(map->device.has_value() || (map->inputs.empty() && map->outputs.empty()));
    std::vector<const Binding *> device;
    std::set<uint32_t> variables;
    for (const Binding &b : map->inputs) {
        check_binding(b, false);
        device.push_back(&b);
        FUZZ_CHECK(variables.insert(b.variable->index).second);
    }
    for (const Binding &b : map->outputs) {
        check_binding(b, false);
        FUZZ_CHECK(!b.on_loss);
        FUZZ_CHECK(b.table == Table::Coil || b.table == Table::HoldingRegister);
        device.push_back(&b);
        FUZZ_CHECK(variables.insert(b.variable->index).second);
    }
    check_disjoint(device);
    if (map->server) {
        std::vector<const Binding *> server;
        for (const Binding &b : *map->server) {
            check_binding(b, true);
            server.push_back(&b);
        }
        check_disjoint(server);
    }
    if (map->device) {
        FUZZ_CHECK(!map->device->host.empty());
        FUZZ_CHECK(map->device->port >= 1 && map->device->port <= 65535);
        FUZZ_CHECK(map->device->timeout_ms > 0);
    }
    return 0;
}
