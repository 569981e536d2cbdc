// The view without a terminal to draw in: one line per snapshot in which a
// shown value changed, and one per log message. The variables of the watch
// list (--watch) join the controller's own. Its head, as lines of their own:
// "forces: N forced" whenever the count of the user's forces changes, and a
// device's health whenever it connects or is lost.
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
    // Shows v from now on too (a loaded watch table's).
    void show(const Variable *v);

private:
    Runner &runner_;
    ControllerView view_;
    std::vector<const Variable *> shown_vars_;
    // Elapsed times are left out of the comparison: while a timer runs they
    // change at every scan.
    std::set<uint32_t> quiet_;
    std::map<uint32_t, std::string> shown_;  // the last text printed per index
    const Manifest &manifest_;
    size_t forces_ = 0;                          // the force count last told
    std::map<std::string, std::string> device_;  // per device, the state last told
};

}  // namespace host
