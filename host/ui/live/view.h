// The live view's drawing: one full ANSI frame of the controller's state,
// built as text so that the caller decides when and where it is written.
//
// The frame has three parts. The head (run figures with "N forced" in a
// colour of its own while anything is forced, MODE, STATE and the two words,
// each device's health, the scan statistics; each line shortened by whole
// parts to the width, never cut in a word) and the foot (the key help, the last error or the names that
// match what is typed, and the prompt) are always drawn; the body between
// them (the watch list, the inputs, the outputs, the timers, the log) scrolls
// when the terminal is too short for it, and begins with the force table.
// Log messages wrap at word boundaries; a narrow terminal leaves their date
// out. Cells are laid out as many to a row
// as the terminal is wide.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "host/session/debug_session.h"
#include "host/session/device_health.h"
#include "host/session/log_reader.h"
#include "host/ui/status_text.h"
#include "host/ui/view_model.h"

namespace host {

// What a frame shows beside the snapshot's values.
struct LiveStatus {
    std::string module_path;
    double period_ms = 0;
    uint32_t scans = 0;
    double scan_rate = 0;
    std::string stats;   // the scan statistics line; empty leaves it out
    std::string python;  // how this build answers Python requests
    uint64_t python_requests = 0;
    std::deque<LogEntry> log;               // the newest log messages, oldest first
    std::vector<const Variable *> watch;    // the watch list's variables, in order
    std::vector<std::string> keys;          // the key help
    std::string prompt;                     // the prompt line
    std::string error;                      // the last error, or empty
    std::vector<const Variable *> matches;  // the names matching what is typed
    std::set<uint32_t> bound;               // indexes a Modbus device drives, marked "M"
    std::vector<ForceRow> forces;           // the user's force table
    std::vector<DeviceHealth> devices;      // the field devices' health
    double now = 0;                         // host time, for ages
    int scroll = 0;                         // the body's first line wanted
};

// What the frame made of the terminal, for the scroll keys.
struct LiveLayout {
    int scroll = 0;  // the body's first line shown, within range
    int page = 1;    // body lines shown at once
};

// The frame for a terminal of rows x columns: every row drawn at its place,
// cut to the width and cleared to its end. Nothing is written into the last
// column of the last row, so that the terminal never scrolls.
std::string live_view_frame(const ControllerView &view, const Snapshot *snap, const LiveStatus &status, int rows,
                            int columns, LiveLayout &layout);

// Switch to the alternate screen with the cursor hidden, and back; the
// alternate screen keeps the user's terminal contents intact.
inline constexpr const char *kEnterLiveScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
inline constexpr const char *kLeaveLiveScreen = "\x1b[?25h\x1b[?1049l";

}  // namespace host
