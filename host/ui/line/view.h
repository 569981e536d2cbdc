// The view without a terminal to draw in: one line per snapshot in which a
// shown value changed, and one per log message. The variables of the watch
// list (--watch) join the controller's own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/run/runner.h"
#include "host/ui/view_model.h"

namespace host {

class LineView {
public:
    LineView(Runner &runner, const Manifest &manifest, const std::vector<const Variable *> &watch);

    // The lines for what arrived since the last call.
    std::vector<std::string> changes();

private:
    Runner &runner_;
    ControllerView view_;
    std::vector<const Variable *> shown_vars_;
    // Elapsed times are left out of the comparison: while a timer runs they
    // change at every scan.
    std::set<uint32_t> quiet_;
    std::map<uint32_t, std::string> shown_;  // the last text printed per index
};

}  // namespace host
