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

constexpr const char *kForcedColour = "\x1b[30;43m";  // black on yellow: forces are active
constexpr const char *kLostColour = "\x1b[97;41m";    // white on red: a device is lost
constexpr const char *kPlain = "\x1b[0m";

// Joins the parts that fit the width, in their order; a part that does not
// fit is left out whole rather than cut. Escape sequences take no room.
std::string fit_parts(const Lines &parts, size_t width, const char *separator = "   ") {
    std::string line;
    size_t shown = 0;
    for (const std::string &part : parts) {
        if (part.empty()) continue;
        size_t visible = 0;
        for (size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '\x1b') {
                while (i < part.size() && part[i] != 'm') ++i;
                continue;
            }
            ++visible;
        }
        const size_t add = (shown ? std::char_traits<char>::length(separator) : 0) + visible;
        if (shown + add > width) continue;
        line += (shown ? separator : "") + part;
        shown += add;
    }
    return line;
}

// Cuts a line to width visible characters, keeping its escape sequences
// whole and ending any colour it began.
std::string cut_visible(const std::string &line, size_t width) {
    std::string out;
    size_t visible = 0;
    bool coloured = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            const size_t end = line.find('m', i);
            const std::string escape = line.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
            coloured = escape != kPlain;
            out += escape;
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        if (visible == width) break;
        out += line[i];
        ++visible;
    }
    if (coloured) out += kPlain;
    return out;
}

// Wraps text at word boundaries into lines of at most width, the ones after
// the first indented.
void add_wrapped(Lines &lines, const std::string &text, size_t width, const std::string &indent) {
    std::string rest = text;
    std::string lead = " ";
    while (true) {
        const size_t room = width > lead.size() ? width - lead.size() : 1;
        if (rest.size() <= room) {
            lines.push_back(lead + rest);
            return;
        }
        size_t cut = rest.rfind(' ', room);
        if (cut == std::string::npos || cut < room / 3) cut = room;
        lines.push_back(lead + rest.substr(0, cut));
        rest = rest.substr(cut);
        while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
        if (rest.empty()) return;
        lead = indent;
    }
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
    if (!status.forces.empty()) {
        lines.push_back(kForcedColour + std::string("Forces ") + std::to_string(status.forces.size()) + kPlain +
                        "  (source, age; u releases one, U all)");
        Lines cells;
        for (const ForceRow &row : status.forces) cells.push_back(force_row_text(row));
        add_cells(lines, cells, columns);
    }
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

// The log's newest messages: as many lines as the rows left free hold, and at
// least three (scrolled to) where none are free. Each message wraps at word
// boundaries; below 100 columns its date and time are left out (the tick
// tells when).
void add_log(Lines &lines, const std::deque<LogEntry> &log, int free_rows, int columns) {
    lines.push_back("Log");
    const size_t wanted = static_cast<size_t>(std::max(free_rows - 1, 3));
    const size_t width = static_cast<size_t>(std::max(columns, 20));
    Lines wrapped;
    for (auto it = log.rbegin(); it != log.rend() && wrapped.size() < wanted; ++it) {
        std::string text;
        if (columns >= 100) {
            text = format_log_entry(*it);
        } else {
            const std::string full = format_log_entry(*it);
            // "[L] tick T  DATE TIME  text": the part after the stamp.
            const size_t stamp = full.find("  ");
            const size_t after = stamp == std::string::npos ? std::string::npos : full.find("  ", stamp + 2);
            text = after == std::string::npos ? full : full.substr(0, stamp) + " " + full.substr(after + 2);
        }
        Lines one;
        add_wrapped(one, text, width, "     ");
        wrapped.insert(wrapped.begin(), one.begin(), one.end());
    }
    if (wrapped.size() > wanted) wrapped.erase(wrapped.begin(), wrapped.end() - static_cast<std::ptrdiff_t>(wanted));
    lines.insert(lines.end(), wrapped.begin(), wrapped.end());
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
    const size_t width = static_cast<size_t>(columns) - 1;
    {
        Lines parts;
        if (!status.forces.empty())
            parts.push_back(kForcedColour + forced_count_text(status.forces.size()) + kPlain);
        std::snprintf(buf, sizeof buf, "period %.3g ms", status.period_ms);
        parts.push_back(buf);
        parts.push_back("tick " + std::to_string(status.scans));
        std::snprintf(buf, sizeof buf, "%.1f scans/s", status.scan_rate);
        parts.push_back(buf);
        parts.push_back("python: " + status.python + ", " + std::to_string(status.python_requests) + " requests");
        parts.push_back("module " + status.module_path);
        head.push_back(fit_parts(parts, width));
    }
    if (view.mode || view.state)
        head.push_back(fit_parts({"MODE " + mode_text(s, view.mode), "STATE " + state_text(s, view.state),
                                  "INPUT_WORD " + value_text(s, view.input_word),
                                  "OUTPUT_WORD " + value_text(s, view.output_word)},
                                 width));
    // Each device's state comes first and whole; its last error follows on a
    // line of its own, shortened at a word.
    for (const DeviceHealth &d : status.devices) {
        const std::string state = device_state_text(d, status.now);
        const bool lost = !d.connected && d.lost_since;
        const std::string name = "device " + d.name + ": ";
        std::string line = name.size() + state.size() <= width ? name : "device: ";
        line += lost ? kLostColour + state + kPlain : state;
        head.push_back(line);
        const std::string error = device_error_text(d);
        if (!error.empty()) head.push_back("  " + cut_at_word(error, width - 2));
    }
    if (!status.stats.empty()) {
        // "scans N, snapshots N (N missed), period median X, worst Y": whole parts.
        Lines parts;
        std::string rest = status.stats;
        for (size_t comma; (comma = rest.find(", ")) != std::string::npos; rest = rest.substr(comma + 2))
            parts.push_back(rest.substr(0, comma));
        parts.push_back(rest);
        head.push_back(fit_parts(parts, width, ", "));
    }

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
    add_log(body, status.log, body_rows - static_cast<int>(body.size()), columns);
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
        const size_t room = static_cast<size_t>(i == rows - 1 ? columns - 1 : columns);
        const std::string line = cut_visible(all[static_cast<size_t>(i)], room);
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", i + 1);
        frame += buf + line + "\x1b[K";
    }
    return frame;
}

}  // namespace host
