// The commands of plc_host.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/mqtt/settings.h"
#include "host/run/runner.h"

namespace host {

struct RunCommand {
    bool live_view = true;                // the redrawing view; else one line per change
    std::vector<const Variable *> watch;  // --watch, in the order given
    std::set<uint32_t> bound;             // indexes a Modbus device drives
};

int command_run(Runner &runner, const Module &module, const Manifest &manifest, const RunCommand &options);
int command_trace(Runner &runner, const std::vector<const Variable *> &variables, const std::string &csv_path);
int command_log(Runner &runner, unsigned levels, bool follow);
int command_vars(const Manifest &manifest);
int command_fleet(const mqtt::FleetSettings &settings);

}  // namespace host
