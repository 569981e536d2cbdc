// Which cells of the shipped controller program its scan writes: the output
// cells, the timer coupling cells, the working cells and loop indices, and
// the timers' own cells but EN. Only the input cells (IN_nn, IN4_nn), the
// timer presets and the timers' EN are left to the host. A name that is not
// the controller's (another application's manifest) is never one of them.
#pragma once

#include <string_view>

namespace host {

bool written_by_controller(std::string_view name);

}  // namespace host
