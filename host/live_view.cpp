// Drawing the live view.
#include "host/live_view.h"

#include <cstdio>

#include "host/snapshot_values.h"

namespace host {
namespace {

// Only lengthens: a string already wider than the column is returned whole, so cutting is left to
// the frame.
std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Lays cells out four to a row, each 19 columns wide.
void add_cells(std::vector<std::string> &lines, const std::vector<std::string> &cells) {
    std::string row;
    int in_row = 0;
    for (const std::string &cell : cells) {
        row += padded(cell, 19);
        if (++in_row == 4) lines.push_back(" " + row), row.clear(), in_row = 0;
    }
    if (!row.empty()) lines.push_back(" " + row);
}

}  // namespace

std::string live_view_frame(const ControllerView &view, const Snapshot *s, const LiveStatus &status, int rows,
                            int columns) {
    std::vector<std::string> lines;
    char buf[256];
    lines.push_back("plc_host  module " + status.module_path);
    std::snprintf(buf, sizeof buf, "period %.3g ms   tick %u   %.1f scans/s   python: %s, %llu requests",
                  status.period_ms, status.scans, status.scan_rate, status.python.c_str(),
                  static_cast<unsigned long long>(status.python_requests));
    lines.push_back(buf);
    lines.push_back("");
    if (view.mode || view.state) {
        lines.push_back("MODE " + mode_text(s, view.mode) + "   STATE " + state_text(s, view.state) +
                        "   INPUT_WORD " + value_text(s, view.input_word) + "   OUTPUT_WORD " +
                        value_text(s, view.output_word));
        lines.push_back("");
    }
    if (!view.inputs.empty()) {
        lines.push_back("Inputs  (bit name value, * forced)");
        std::vector<std::string> cells;
        for (const auto &input : view.inputs) {
            std::snprintf(buf, sizeof buf, "%02d %-6s %-5s%s", input.bit, input.variable->name.c_str(),
                          value_text(s, input.variable).c_str(), forced_in(s, input.variable) ? "*" : " ");
            cells.push_back(buf);
        }
        add_cells(lines, cells);
        lines.push_back("");
    }
    if (!view.outputs.empty()) {
        lines.push_back("Outputs");
        std::vector<std::string> cells;
        for (const Variable *v : view.outputs) {
            std::snprintf(buf, sizeof buf, "%-6s %-5s%s", v->name.c_str(), value_text(s, v).c_str(),
                          forced_in(s, v) ? "*" : " ");
            cells.push_back(buf);
        }
        add_cells(lines, cells);
        lines.push_back("");
    }
    if (!view.timers.empty()) {
        lines.push_back("Timers  start  done   elapsed");
        for (const auto &t : view.timers) {
            std::snprintf(buf, sizeof buf, " %-6s %-6s %-6s %s", t.name.c_str(), value_text(s, t.start).c_str(),
                          value_text(s, t.done).c_str(), value_text(s, t.elapsed).c_str());
            lines.push_back(buf);
        }
        lines.push_back("");
    }
    if (!view.others.empty()) {
        lines.push_back("Variables");
        for (const Variable *v : view.others) lines.push_back(" " + padded(v->name, 24) + marked_value_text(s, v));
        lines.push_back("");
    }
    lines.push_back("Log");
    for (const std::string &l : status.log) lines.push_back(" " + l);
    for (size_t i = status.log.size(); i < 3; ++i) lines.push_back("");
    lines.push_back("");
    lines.insert(lines.end(), status.keys.begin(), status.keys.end());
    lines.push_back("> " + status.entry + "   " + status.message);

    std::string frame = "\x1b[H";
    const size_t max_rows = static_cast<size_t>(rows > 1 ? rows - 1 : 1);
    for (size_t i = 0; i < lines.size() && i < max_rows; ++i) {
        std::string line = lines[i];
        if (line.size() > static_cast<size_t>(columns)) line.resize(static_cast<size_t>(columns));
        frame += line + "\x1b[K\n";
    }
    return frame + "\x1b[J";
}

}  // namespace host
