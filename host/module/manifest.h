// The variable manifest: every variable the module's debugger can trace or
// force, by index, name and IEC type. The build generates it from the same
// debug variable list as the module's descriptor table, both as a table
// compiled into plc_host and as a JSON file shipped beside the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module/iec_literal.h"

namespace host {

struct Variable {
    uint32_t index;
    std::string name;
    Type type;
};

class Manifest {
public:
    // The table compiled into this tool from the application's debug list.
    static Manifest builtin();

    // Reads a JSON manifest ({"variables": [{"index":..,"name":..,"type":..}]}).
    static std::optional<Manifest> load(const std::string &path, std::string &error);

    // Looks a variable up by name, ignoring case as IEC identifiers do.
    const Variable *find(std::string_view name) const;
    const Variable *at(uint32_t index) const;

    const std::vector<Variable> &variables() const { return variables_; }
    const std::string &source() const { return source_; }

private:
    // Checks indexes (below the table size, each used once) and names (each
    // used once); fills error and returns false when the table is unusable.
    bool validate(std::string &error) const;

    std::vector<Variable> variables_;  // sorted by index
    std::string source_;
};

// Number of entries of the module's descriptor table.
inline constexpr uint32_t kTableSize = PLC_DEBUG_VARIABLE_COUNT;

// The generated lines behind Manifest::builtin() (manifest_builtin.cpp).
namespace builtin_manifest {
struct Line {
    uint32_t index;
    const char *name;
    const char *type;
};
extern const Line kLines[];
extern const size_t kLineCount;
}  // namespace builtin_manifest

}  // namespace host
