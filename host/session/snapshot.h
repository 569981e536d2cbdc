// One snapshot of the traced variables as the debug session decoded it.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "host/module/iec_literal.h"

namespace host {

struct Snapshot {
    uint32_t tick = 0;
    // Nanoseconds since the start (virtual ones in a simulated run): an
    // integer, so that a simulated run's times are exact on every machine.
    int64_t host_ns = 0;
    double host_seconds() const { return static_cast<double>(host_ns) / 1e9; }
    std::map<uint32_t, Bytes> values;  // by index, each as its snapshot image
    std::set<uint32_t> forced;         // indexes forced when the snapshot was made
    // How many force and release requests the module surely had when the
    // scan that made this snapshot began (see DebugSession::force).
    uint64_t changes = 0;
};

}  // namespace host
