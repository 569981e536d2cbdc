// The live view's drawing: one full ANSI frame of the controller's state,
// built as text so that the caller decides when and where it is written.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/session.h"
#include "host/view_model.h"

namespace host {

// What a frame shows beside the snapshot's values.
struct LiveStatus {
    std::string module_path;
    double period_ms = 0;
    uint32_t scans = 0;
    double scan_rate = 0;
    std::string python;  // how this build answers Python requests
    uint64_t python_requests = 0;
    std::deque<std::string> log;    // the newest log lines, oldest first
    std::vector<std::string> keys;  // the key help
    std::string entry;              // what the user is typing
    std::string message;            // the answer to the last key
};

// The frame for a terminal of rows x columns: cursor home, every line cut to
// the width and cleared to its end, the rest of the screen cleared. The last
// row stays free so that the terminal never scrolls.
std::string live_view_frame(const ControllerView &view, const Snapshot *snap, const LiveStatus &status, int rows,
                            int columns);

// Switch to the alternate screen with the cursor hidden, and back; the
// alternate screen keeps the user's terminal contents intact.
inline constexpr const char *kEnterLiveScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
inline constexpr const char *kLeaveLiveScreen = "\x1b[?25h\x1b[?1049l";

}  // namespace host
