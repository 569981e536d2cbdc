// The run command: the controller's live view, or one line per change when
// there is no terminal to draw in.
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/commands.h"
#include "host/os.h"

namespace host {
namespace {

// The controller's variables that the view shows, found by name in the
// manifest. A module whose manifest lacks them gets a plain list of all its
// variables instead.
struct View {
    struct Input {
        int bit;
        const Variable *variable;
    };
    struct Timer {
        std::string name;
        const Variable *start = nullptr, *done = nullptr, *elapsed = nullptr;
    };
    const Variable *mode = nullptr, *state = nullptr, *input_word = nullptr, *output_word = nullptr;
    std::vector<Input> inputs;
    std::vector<const Variable *> outputs;
    std::vector<Timer> timers;
    std::vector<const Variable *> others;

    explicit View(const Manifest &m) {
        mode = m.find("MODE");
        state = m.find("STATE");
        input_word = m.find("INPUT_WORD");
        output_word = m.find("OUTPUT_WORD");
        for (int bit = 0; bit < 32; ++bit) {
            char name[16];
            std::snprintf(name, sizeof name, bit <= 20 ? "IN_%02d" : "IN4_%02d", bit);
            if (const Variable *v = m.find(name)) inputs.push_back({bit, v});
        }
        for (int i = 0; i < 8; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "OUT_%02d", i);
            if (const Variable *v = m.find(name)) outputs.push_back(v);
        }
        for (int i = 1; i <= 5; ++i) {
            Timer t;
            t.name = "TMR" + std::to_string(i);
            t.start = m.find(t.name + "_START");
            t.done = m.find(t.name + "_DONE");
            t.elapsed = m.find(t.name + ".ET");
            if (t.start || t.done || t.elapsed) timers.push_back(t);
        }
        if (!mode && !state && inputs.empty() && outputs.empty()) {
            // Fill the snapshot with as many of the module's variables as fit.
            size_t bytes = 0;
            for (const Variable &v : m.variables()) {
                if (bytes + type_size(v.type) > 320) break;
                bytes += type_size(v.type);
                others.push_back(&v);
            }
        }
    }

    std::vector<const Variable *> all() const {
        std::vector<const Variable *> out{mode, state, input_word, output_word};
        for (const Input &i : inputs) out.push_back(i.variable);
        out.insert(out.end(), outputs.begin(), outputs.end());
        for (const Timer &t : timers) out.insert(out.end(), {t.start, t.done, t.elapsed});
        out.insert(out.end(), others.begin(), others.end());
        std::erase(out, nullptr);
        return out;
    }

    const Variable *input(int bit) const {
        for (const Input &i : inputs)
            if (i.bit == bit) return i.variable;
        return nullptr;
    }
};

std::string value_of(const Snapshot *snap, const Variable *v) {
    if (!snap || !v) return "-";
    auto it = snap->values.find(v->index);
    if (it == snap->values.end()) return "-";
    return format_value(v->type, it->second.data());
}

bool bool_of(const Snapshot *snap, const Variable *v) {
    if (!snap || !v) return false;
    auto it = snap->values.find(v->index);
    return it != snap->values.end() && !it->second.empty() && it->second[0] != 0;
}

uint32_t dword_of(const Snapshot *snap, const Variable *v) {
    if (!snap || !v) return 0;
    auto it = snap->values.find(v->index);
    if (it == snap->values.end()) return 0;
    uint32_t out = 0;
    for (size_t i = 0; i < it->second.size() && i < 4; ++i) out |= static_cast<uint32_t>(it->second[i]) << (8 * i);
    return out;
}

bool forced(const Snapshot *snap, const Variable *v) { return snap && v && snap->forced.count(v->index); }

// MODE is a BYTE, but its values 1, 2 and 4 read best as plain numbers.
std::string mode_text(const Snapshot *snap, const Variable *mode) {
    if (!snap || !mode || !snap->values.count(mode->index)) return "-";
    return std::to_string(dword_of(snap, mode)) + (forced(snap, mode) ? "*" : "");
}

// The state word holds one bit per state: its number is that bit's index.
std::string state_text(const Snapshot *snap, const Variable *state) {
    if (!snap || !state) return "-";
    const uint32_t word = dword_of(snap, state);
    std::string number = "none";
    if (word != 0 && (word & (word - 1)) == 0) {
        int bit = 0;
        while (!((word >> bit) & 1u)) ++bit;
        number = std::to_string(bit);
    } else if (word != 0) {
        number = "several";
    }
    return number + " (" + value_of(snap, state) + ")" + (forced(snap, state) ? "*" : "");
}

std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Reads command lines from a standard input that is not a terminal, on a
// thread of its own so that the run never waits for input. The thread is left
// behind at the end: a blocked read has no portable way to be cancelled, and
// the process ends right after the run.
class LineInput {
public:
    LineInput() : shared_(std::make_shared<Shared>()) {
        std::thread([s = shared_] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(s->mutex);
                s->lines.push_back(line);
            }
            std::lock_guard lock(s->mutex);
            s->closed = true;
        }).detach();
    }
    std::vector<std::string> take(bool &closed) {
        std::lock_guard lock(shared_->mutex);
        std::vector<std::string> out(shared_->lines.begin(), shared_->lines.end());
        shared_->lines.clear();
        closed = shared_->closed;
        return out;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::deque<std::string> lines;
        bool closed = false;
    };
    std::shared_ptr<Shared> shared_;
};

class LiveView {
public:
    LiveView(Runner &runner, const Module &module, const Manifest &manifest)
        : runner_(runner), module_(module), view_(manifest) {}

    bool step(os::RawTerminal &terminal) {
        for (const LogEntry &e : runner_.log().poll()) {
            log_.push_back(format_log_entry(e));
            if (log_.size() > 6) log_.pop_front();
        }
        runner_.take_snapshots();  // the view needs only the newest one
        draw();
        // Keys are read for up to one redraw interval.
        const int key = terminal.read_key(100);
        if (key == os::RawTerminal::kEndOfInput) return false;
        if (key == os::RawTerminal::kNoKey) return true;
        return on_key(key, terminal);
    }

    void draw() {
        int rows, columns;
        os::terminal_size(rows, columns);
        const auto snap = runner_.latest();
        const Snapshot *s = snap ? &*snap : nullptr;
        std::vector<std::string> lines;
        char buf[256];
        lines.push_back("plc_host  module " + module_.path);
        std::snprintf(buf, sizeof buf, "period %.3g ms   tick %u   %.1f scans/s   python: %s, %llu requests",
                      static_cast<double>(*module_.common_ticktime) / 1e6, runner_.scans(), runner_.scan_rate(),
                      python_description(), static_cast<unsigned long long>(runner_.python().requests()));
        lines.push_back(buf);
        lines.push_back("");
        if (view_.mode || view_.state) {
            lines.push_back("MODE " + mode_text(s, view_.mode) + "   STATE " +
                            state_text(s, view_.state) + "   INPUT_WORD " + value_of(s, view_.input_word) +
                            "   OUTPUT_WORD " + value_of(s, view_.output_word));
            lines.push_back("");
        }
        if (!view_.inputs.empty()) {
            lines.push_back("Inputs  (bit name value, * forced)");
            std::string row;
            int in_row = 0;
            for (const auto &input : view_.inputs) {
                std::snprintf(buf, sizeof buf, "%02d %-6s %-5s%s", input.bit, input.variable->name.c_str(),
                              value_of(s, input.variable).c_str(), forced(s, input.variable) ? "*" : " ");
                row += padded(buf, 19);
                if (++in_row == 4) lines.push_back(" " + row), row.clear(), in_row = 0;
            }
            if (!row.empty()) lines.push_back(" " + row);
            lines.push_back("");
        }
        if (!view_.outputs.empty()) {
            lines.push_back("Outputs");
            std::string row;
            int in_row = 0;
            for (const Variable *v : view_.outputs) {
                std::snprintf(buf, sizeof buf, "%-6s %-5s%s", v->name.c_str(), value_of(s, v).c_str(),
                              forced(s, v) ? "*" : " ");
                row += padded(buf, 19);
                if (++in_row == 4) lines.push_back(" " + row), row.clear(), in_row = 0;
            }
            if (!row.empty()) lines.push_back(" " + row);
            lines.push_back("");
        }
        if (!view_.timers.empty()) {
            lines.push_back("Timers  start  done   elapsed");
            for (const auto &t : view_.timers) {
                std::snprintf(buf, sizeof buf, " %-6s %-6s %-6s %s", t.name.c_str(), value_of(s, t.start).c_str(),
                              value_of(s, t.done).c_str(), value_of(s, t.elapsed).c_str());
                lines.push_back(buf);
            }
            lines.push_back("");
        }
        if (!view_.others.empty()) {
            lines.push_back("Variables");
            for (const Variable *v : view_.others)
                lines.push_back(" " + padded(v->name, 24) + value_of(s, v) + (forced(s, v) ? "*" : ""));
            lines.push_back("");
        }
        lines.push_back("Log");
        for (const std::string &l : log_) lines.push_back(" " + l);
        for (size_t i = log_.size(); i < 3; ++i) lines.push_back("");
        lines.push_back("");
        lines.push_back("Keys: bit number + Enter toggles that input's force, bit number + u releases it,");
        lines.push_back("      R toggles the reset input IN_13, U releases every force, q quits.");
        lines.push_back("> " + entry_ + "   " + status_);

        std::string frame = "\x1b[H";
        const size_t max_rows = static_cast<size_t>(rows > 1 ? rows - 1 : 1);
        for (size_t i = 0; i < lines.size() && i < max_rows; ++i) {
            std::string line = lines[i];
            if (line.size() > static_cast<size_t>(columns)) line.resize(static_cast<size_t>(columns));
            frame += line + "\x1b[K\n";
        }
        frame += "\x1b[J";
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        std::fflush(stdout);
    }

private:
    bool on_key(int key, os::RawTerminal &terminal) {
        if (key == 'q' || key == 'Q') return false;
        if (key >= '0' && key <= '9') {
            if (entry_.size() < 2) entry_ += static_cast<char>(key);
            return true;
        }
        if (key == 127 || key == 8) {
            if (!entry_.empty()) entry_.pop_back();
            return true;
        }
        if (key == 27) {
            // Escape clears the entry; the rest of an escape sequence (an
            // arrow key, say) arrives at once and is dropped with it.
            while (terminal.read_key(5) >= 0) {
            }
            entry_.clear();
            return true;
        }
        if (key == 'R' || key == 'r') {
            toggle(13);
            return true;
        }
        if (key == 'U') {
            runner_.session().release_all();
            status_ = "released every force";
            return true;
        }
        if (key == '\r' || key == '\n' || key == ' ' || key == 'u') {
            if (entry_.empty()) return true;
            const int bit = std::stoi(entry_);
            entry_.clear();
            if (key == 'u') release(bit);
            else toggle(bit);
        }
        return true;
    }

    void toggle(int bit) {
        const Variable *v = view_.input(bit);
        if (!v) {
            status_ = "there is no input with bit number " + std::to_string(bit);
            return;
        }
        const auto snap = runner_.latest();
        const bool now = snap && bool_of(&*snap, v);
        runner_.session().force(v->index, Bytes{static_cast<uint8_t>(now ? 0 : 1)});
        status_ = "forcing " + v->name + "=" + (now ? "FALSE" : "TRUE");
    }

    void release(int bit) {
        const Variable *v = view_.input(bit);
        if (!v) {
            status_ = "there is no input with bit number " + std::to_string(bit);
            return;
        }
        runner_.session().release(v->index);
        status_ = "released " + v->name + " (it keeps its last value: nothing in the controller writes inputs)";
    }

    Runner &runner_;
    const Module &module_;
    View view_;
    std::deque<std::string> log_;
    std::string entry_;
    std::string status_;
};

// One line per snapshot in which a shown value changed. Elapsed times are
// left out of the comparison: while a timer runs they change at every scan.
class LineView {
public:
    LineView(Runner &runner, const Manifest &manifest) : runner_(runner), view_(manifest) {
        for (const auto &t : view_.timers)
            if (t.elapsed) quiet_.insert(t.elapsed->index);
    }

    void print_changes() {
        for (const LogEntry &e : runner_.log().poll()) std::printf("log %s\n", format_log_entry(e).c_str());
        for (const Snapshot &snap : runner_.take_snapshots()) {
            std::string changed;
            for (const Variable *v : view_.all()) {
                if (quiet_.count(v->index)) continue;
                const std::string now = value_of(&snap, v) + (forced(&snap, v) ? "*" : "");
                auto old = shown_.find(v->index);
                if (old != shown_.end() && old->second == now) continue;
                shown_[v->index] = now;
                changed += " " + v->name + "=" + now;
            }
            if (changed.empty()) continue;
            std::string head;
            if (view_.mode) head += "  MODE " + mode_text(&snap, view_.mode);
            if (view_.state) head += "  STATE " + state_text(&snap, view_.state);
            std::printf("%9.3f s  tick %-7u%s  |%s\n", snap.host_time, snap.tick, head.c_str(), changed.c_str());
        }
        std::fflush(stdout);
    }

private:
    Runner &runner_;
    View view_;
    std::set<uint32_t> quiet_;
    std::map<uint32_t, std::string> shown_;
};

}  // namespace

int command_run(Runner &runner, const Module &module, const Manifest &manifest, const RunCommand &options) {
    const View view(manifest);
    for (const Variable *v : view.all()) runner.watch(v->index);

    if (options.live_view) {
        LiveView live(runner, module, manifest);
        int code;
        {
            os::RawTerminal terminal;
            // The alternate screen keeps the user's terminal contents intact.
            std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", stdout);
            code = runner.run([&](double) { return live.step(terminal); }, 0);
            std::fputs("\x1b[?25h\x1b[?1049l", stdout);
            std::fflush(stdout);
        }
        std::printf("plc_host: stopped after %u scans\n", runner.scans());
        return code;
    }

    announce_python(false);
    LineView lines(runner, manifest);
    std::unique_ptr<LineInput> input;
    bool input_closed = false;
    const bool terminal_input = os::stdin_is_terminal();
    const int code = runner.run(
        [&](double) {
            if (!input) input = std::make_unique<LineInput>();
            lines.print_changes();
            if (std::ferror(stdout)) return false;  // the reader went away
            for (const std::string &line : input->take(input_closed)) {
                std::string error;
                auto words = split_words(line, error);
                if (words && words->empty()) continue;
                auto action = words ? parse_action(*words, manifest, error) : std::nullopt;
                if (!action) {
                    std::printf("plc_host: %s\n", error.c_str());
                    continue;
                }
                if (!runner.apply(*action)) return false;
            }
            // Typed commands end with the input; piped ones leave the run to
            // its duration.
            return !(input_closed && terminal_input);
        },
        20, [&] { lines.print_changes(); });
    std::printf("plc_host: stopped after %u scans (%.1f scans/s)\n", runner.scans(), runner.scan_rate());
    return code;
}

}  // namespace host
