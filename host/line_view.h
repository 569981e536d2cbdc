// The view without a terminal to draw in: one line per snapshot in which a
// shown value changed, and one per log message.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/runner.h"
#include "host/view_model.h"

namespace host {

class LineView {
public:
    LineView(Runner &runner, const Manifest &manifest);

    // Prints what arrived since the last call to standard output.
    void print_changes();

private:
    Runner &runner_;
    ControllerView view_;
    // Elapsed times are left out of the comparison: while a timer runs they
    // change at every scan.
    std::set<uint32_t> quiet_;
    std::map<uint32_t, std::string> shown_;  // the last text printed per index
};

}  // namespace host
