// The cells the controller's scan writes, by name.
#include "host/module/controller_cells.h"

#include <algorithm>
#include <iterator>

#include "host/module/iec_literal.h"

namespace host {
namespace {

// clang-format off
constexpr std::string_view kWorkingCells[] = {
    "MODE", "INPUT_WORD", "OUTPUT_WORD", "OUTPUT_REST", "STATE",
    "IDX_WEIGHT", "IDX_PACK", "IDX_ROW", "IDX_OUT", "IDX_UNPACK",
    "OUT_00", "OUT_01", "OUT_02", "OUT_03", "OUT_04", "OUT_05", "OUT_06", "OUT_07",
};
// What a timer's body writes at each call; EN only the initialisation does.
constexpr std::string_view kTimerCells[] = {"ENO", "IN", "PT", "Q", "ET", "TIMER_PHASE", "IN_MEMORY", "SCAN_NOW",
                                            "START_STAMP"};
// clang-format on

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::any_of(std::begin(list), std::end(list), [&](std::string_view cell) { return equal_ignoring_case(cell, name); });
}

// "TMRn" for n from 1 to 5, and what follows it.
bool timer_prefix(std::string_view name, std::string_view &rest) {
    if (name.size() < 4 || !equal_ignoring_case(name.substr(0, 3), "TMR") || name[3] < '1' || name[3] > '5')
        return false;
    rest = name.substr(4);
    return true;
}

}  // namespace

bool written_by_controller(std::string_view name) {
    if (listed(kWorkingCells, name)) return true;
    std::string_view rest;
    if (!timer_prefix(name, rest)) return false;
    // The start and done cells follow the output word and the timers' Q.
    if (equal_ignoring_case(rest, "_START") || equal_ignoring_case(rest, "_DONE")) return true;
    return rest.size() > 1 && rest[0] == '.' && listed(kTimerCells, rest.substr(1));
}

}  // namespace host
