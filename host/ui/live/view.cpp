// Drawing the live view.
#include "host/ui/live/view.h"

#include <algorithm>
#include <cstdio>

#include "host/session/snapshot_values.h"

namespace host {
namespace {

using Lines = std::vector<std::string>;

std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Lays cells out as many to a row as the width holds, in columns of the
// widest cell.
void add_cells(Lines &lines, const Lines &cells, int columns) {
    size_t width = 0;
    for (const std::string &cell : cells) width = std::max(width, cell.size() + 2);
    const size_t room = static_cast<size_t>(std::max(columns, 2)) - 1;  // the row's leading blank
    const size_t per_row = std::max<size_t>(1, room / std::max<size_t>(width, 1));
    std::string row;
    size_t in_row = 0;
    for (const std::string &cell : cells) {
        row += padded(cell, width);
        if (++in_row == per_row) lines.push_back(" " + row), row.clear(), in_row = 0;
    }
    if (!row.empty()) lines.push_back(" " + row);
}

// The force mark, then "M" for a variable that a Modbus device drives.
std::string mark(const Snapshot *s, const Variable *v, const std::set<uint32_t> &bound) {
    return std::string(forced_in(s, v) ? "*" : " ") + (v && bound.count(v->index) ? "M" : "");
}

Lines input_cells(const ControllerView &view, const Snapshot *s, const std::set<uint32_t> &bound) {
    // Each bit shows the cell the controller reads there in the current mode
    // and the value it read, so that the list always agrees with INPUT_WORD.
    const uint32_t mode = dword_value(s, view.mode);
    size_t name_width = 0;
    std::vector<std::pair<int, const Variable *>> bits;
    for (const auto &input : view.inputs) {
        const Variable *source = view.source(input.bit, mode);
        bits.emplace_back(input.bit, source);
        name_width = std::max(name_width, source ? source->name.size() : 4);
    }
    Lines cells;
    char buf[128];
    for (const auto &[bit, source] : bits) {
        bool value = false;
        const char *text = input_bit_read(s, view, bit, source, value) ? (value ? "TRUE" : "FALSE") : "-";
        // A bit that the mode does not write keeps what an earlier mode left.
        const std::string name = source ? source->name : "held";
        std::snprintf(buf, sizeof buf, "%02d %-*s %-5s%s", bit, static_cast<int>(name_width), name.c_str(), text,
                      source ? mark(s, source, bound).c_str() : " ");
        cells.push_back(buf);
    }
    return cells;
}

Lines body_lines(const ControllerView &view, const Snapshot *s, const LiveStatus &status, int columns) {
    Lines lines;
    char buf[256];
    if (!status.watch.empty()) {
        lines.push_back("Watch  (w adds, d removes, * forced)");
        size_t name_width = 0;
        for (const Variable *v : status.watch) name_width = std::max(name_width, v->name.size());
        Lines cells;
        for (const Variable *v : status.watch)
            cells.push_back(padded(v->name, name_width) + "  " + value_text(s, v) + mark(s, v, status.bound));
        add_cells(lines, cells, columns);
    }
    if (!view.inputs.empty()) {
        lines.push_back(status.bound.empty()
                            ? "Inputs  (bit, the cell the controller reads there now or held, value, * forced)"
                            : "Inputs  (bit, cell read there now or held, value; * forced, M Modbus device)");
        add_cells(lines, input_cells(view, s, status.bound), columns);
    }
    if (!view.outputs.empty()) {
        lines.push_back("Outputs");
        Lines cells;
        for (const Variable *v : view.outputs) {
            std::snprintf(buf, sizeof buf, "%-6s %-5s%s", v->name.c_str(), value_text(s, v).c_str(),
                          mark(s, v, status.bound).c_str());
            cells.push_back(buf);
        }
        add_cells(lines, cells, columns);
    }
    if (!view.timers.empty()) {
        lines.push_back("Timers  start, done, elapsed");
        Lines cells;
        for (const auto &t : view.timers) {
            std::snprintf(buf, sizeof buf, "%-4s %-5s%s %-5s%s %s", t.name.c_str(), value_text(s, t.start).c_str(),
                          mark(s, t.start, status.bound).c_str(), value_text(s, t.done).c_str(), mark(s, t.done, status.bound).c_str(),
                          value_text(s, t.elapsed).c_str());
            cells.push_back(padded(buf, 32));
        }
        add_cells(lines, cells, columns);
    }
    if (!view.others.empty()) {
        lines.push_back("Variables");
        Lines cells;
        for (const Variable *v : view.others) cells.push_back(padded(v->name, 24) + marked_value_text(s, v));
        add_cells(lines, cells, columns);
    }
    return lines;
}

// The log's newest lines: as many as the rows left free hold, and at least
// three (scrolled to) where none are free.
void add_log(Lines &lines, const std::deque<std::string> &log, int free_rows) {
    lines.push_back("Log");
    const size_t wanted = static_cast<size_t>(std::max(free_rows - 1, 3));
    const size_t n = std::min(log.size(), wanted);
    for (auto it = log.end() - static_cast<std::ptrdiff_t>(n); it != log.end(); ++it) lines.push_back(" " + *it);
}

std::string matches_line(const std::vector<const Variable *> &matches, size_t columns) {
    std::string line = std::to_string(matches.size()) + (matches.size() == 1 ? " match:" : " matches:");
    for (const Variable *v : matches) {
        if (line.size() + 1 + v->name.size() > columns) {
            line += " ...";
            break;
        }
        line += " " + v->name;
    }
    return line;
}

}  // namespace

std::string live_view_frame(const ControllerView &view, const Snapshot *s, const LiveStatus &status, int rows,
                            int columns, LiveLayout &layout) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 2);
    Lines head, foot;
    char buf[256];
    std::snprintf(buf, sizeof buf, "period %.3g ms   tick %u   %.1f scans/s   python: %s, %llu requests   module ",
                  status.period_ms, status.scans, status.scan_rate, status.python.c_str(),
                  static_cast<unsigned long long>(status.python_requests));
    head.push_back(buf + status.module_path);
    if (view.mode || view.state)
        head.push_back("MODE " + mode_text(s, view.mode) + "   STATE " + state_text(s, view.state) +
                       "   INPUT_WORD " + value_text(s, view.input_word) + "   OUTPUT_WORD " +
                       value_text(s, view.output_word));
    if (!status.stats.empty()) head.push_back(status.stats);

    foot = status.keys;
    if (!status.error.empty())
        foot.push_back("error: " + status.error);
    else if (!status.matches.empty())
        foot.push_back(matches_line(status.matches, static_cast<size_t>(columns) - 4));
    else
        foot.push_back("");
    foot.push_back(status.prompt);

    // The foot always shows; the head gives way to it on a tiny terminal.
    const int fixed = static_cast<int>(foot.size());
    while (!head.empty() && static_cast<int>(head.size()) + fixed > rows) head.pop_back();
    const int body_rows = std::max(0, rows - fixed - static_cast<int>(head.size()));

    Lines body = body_lines(view, s, status, columns);
    add_log(body, status.log, body_rows - static_cast<int>(body.size()));
    const int total = static_cast<int>(body.size());
    Lines shown;
    if (total <= body_rows) {
        layout.scroll = 0;
        layout.page = std::max(body_rows, 1);
        shown = body;
    } else {
        // One row tells which part is shown and how to see the rest.
        const int page = std::max(body_rows - 1, 0);
        layout.page = std::max(page, 1);
        layout.scroll = std::clamp(status.scroll, 0, std::max(total - page, 0));
        shown.assign(body.begin() + layout.scroll, body.begin() + layout.scroll + page);
        if (body_rows > 0) {
            std::snprintf(buf, sizeof buf, "-- lines %d-%d of %d, PgUp/PgDn or the arrows scroll --",
                          layout.scroll + (page ? 1 : 0), layout.scroll + page, total);
            shown.push_back(buf);
        }
    }

    Lines all = head;
    all.insert(all.end(), shown.begin(), shown.end());
    while (static_cast<int>(all.size()) + fixed < rows) all.push_back("");
    all.insert(all.end(), foot.begin(), foot.end());
    if (static_cast<int>(all.size()) > rows) all.erase(all.begin(), all.end() - rows);

    std::string frame;
    for (int i = 0; i < rows; ++i) {
        std::string line = all[static_cast<size_t>(i)];
        const size_t width = static_cast<size_t>(i == rows - 1 ? columns - 1 : columns);
        if (line.size() > width) line.resize(width);
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", i + 1);
        frame += buf + line + "\x1b[K";
    }
    return frame;
}

}  // namespace host
