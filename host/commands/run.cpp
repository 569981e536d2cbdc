// The run command: the controller's live view, or one line per change when
// there is no terminal to draw in.
#include <cstdio>
#include <deque>
#include <memory>

#include "host/base/messages.h"
#include "host/base/output.h"
#include "host/commands/commands.h"
#include "host/os/os.h"
#include "host/session/scan_stats.h"
#include "host/session/write_check.h"
#include "host/ui/line/editor.h"
#include "host/ui/line/input.h"
#include "host/ui/line/view.h"
#include "host/ui/live/input.h"
#include "host/ui/live/view.h"
#include "host/ui/status_text.h"
#include "host/ui/watch_list.h"

namespace host {
namespace {

// The variables forced now that neither a section nor the watch list shows:
// a force from the command line or a scenario is seen all the same.
std::vector<const Variable *> watch_rows(const WatchList &watch, const Snapshot *snap, const Manifest &manifest) {
    std::vector<const Variable *> rows = watch.entries();
    if (!snap) return rows;
    for (uint32_t index : snap->forced) {
        const Variable *v = manifest.at(index);
        if (v && !watch.shown_elsewhere(v) && !watch.contains(v)) rows.push_back(v);
    }
    return rows;
}

struct LiveRun {
    Runner &runner;
    const Module &module;
    const Manifest &manifest;
    const ControllerView &view;
    WatchList &watch;
    LiveKeys &keys;
    LiveStatus status;
};

// One redraw of the live view, then the keys typed within one redraw interval.
bool live_step(LiveRun &run, os::RawTerminal &terminal) {
    LiveStatus &status = run.status;
    for (const LogEntry &e : run.runner.log().poll()) {
        status.log.push_back(e);
        if (status.log.size() > 200) status.log.pop_front();  // more than any terminal shows
    }
    run.runner.take_snapshots();  // the view needs only the newest one
    const auto snap = run.runner.latest();
    const Snapshot *s = snap ? &*snap : nullptr;
    status.period_ms = static_cast<double>(*run.module.common_ticktime) / 1e6;
    status.scans = run.runner.scans();
    status.scan_rate = run.runner.scan_rate();
    status.stats = describe_scan_stats(run.runner.scans(), run.runner.stats());
    status.python_requests = run.runner.python().requests();
    status.watch = watch_rows(run.watch, s, run.manifest);
    status.now = run.runner.clock().seconds();
    status.forces = force_rows(run.runner.session(), run.manifest, status.now);
    status.devices = run.runner.devices().devices();
    status.prompt = run.keys.prompt_line();
    status.error = run.keys.error();
    status.matches = run.keys.matches();
    status.scroll = run.keys.scroll();

    int rows, columns;
    os::terminal_size(rows, columns);
    LiveLayout layout;
    const std::string frame = live_view_frame(run.view, s, status, rows, columns, layout);
    run.keys.set_scroll(layout.scroll, layout.page);
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    std::fflush(stdout);

    // Keys typed together (a pasted name, say) are all taken before the next
    // frame.
    for (int key = terminal.read_key(100); key != os::RawTerminal::kNoKey; key = terminal.read_key(0)) {
        if (key == os::RawTerminal::kEndOfInput) return false;
        if (!run.keys.on_key(key)) return false;
    }
    return true;
}

int run_live_view(Runner &runner, const Module &module, const Manifest &manifest, const ControllerView &view,
                  WatchList &watch, const std::set<uint32_t> &bound) {
    LiveKeys keys(runner, manifest, view, watch);
    LiveRun run{runner, module, manifest, view, watch, keys, {}};
    run.status.module_path = module.path;
    run.status.python = python_description();
    run.status.keys = LiveKeys::help();
    run.status.bound = bound;
    int code;
    {
        os::RawTerminal terminal;
        std::fputs(kEnterLiveScreen, stdout);
        code = runner.run([&](double) { return live_step(run, terminal); }, 0);
        std::fputs(kLeaveLiveScreen, stdout);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "plc_host: stopped after %u scans\n", runner.scans());
    return code;
}

// The line view's own commands beside the actions (force, release, stop):
// the force table, the devices, write once, pulse, and the watch table.
enum class ViewOutcome {
    NotMine,
    Done,
    Refused
};

ViewOutcome view_command(Runner &runner, const Manifest &manifest, WatchList &watch, LineView &lines,
                         const std::vector<std::string> &words, std::vector<std::string> &answers) {
    const std::string &verb = words[0];
    auto say = [&](const std::string &text) { answers.push_back("plc_host: " + text); };
    auto refuse = [&](const std::string &text) {
        say(text);
        return ViewOutcome::Refused;
    };
    if (equal_ignoring_case(verb, "forces")) {
        const auto rows = force_rows(runner.session(), manifest, runner.clock().seconds());
        say(rows.empty() ? "nothing is forced" : forced_count_text(rows.size()) + ":");
        for (const ForceRow &row : rows) answers.push_back("  " + force_row_text(row));
        return ViewOutcome::Done;
    }
    if (equal_ignoring_case(verb, "devices")) {
        const auto devices = runner.devices().devices();
        if (devices.empty()) say("no field device is bound");
        for (const DeviceHealth &d : devices) {
            say("device " + d.name + ": " + device_state_text(d, runner.clock().seconds()));
            if (const std::string error = device_error_text(d); !error.empty()) answers.push_back("  " + error);
        }
        return ViewOutcome::Done;
    }
    std::string error;
    if (equal_ignoring_case(verb, "write") || equal_ignoring_case(verb, "pulse")) {
        const bool pulse = equal_ignoring_case(verb, "pulse");
        if (words.size() < 2 || (!pulse && words.size() != 2) || words.size() > 3) {
            return refuse(pulse ? "pulse NAME [SCANS]" : "write NAME=VALUE");
        }
        const Variable *v = nullptr;
        Bytes value;
        if (pulse) {
            v = manifest.find(words[1]);
            if (!v) return refuse(unknown_variable_message(words[1]));
        } else {
            auto assignment = parse_assignment(words[1], manifest, error);
            if (!assignment) return refuse(error);
            v = assignment->first;
            value = assignment->second;
        }
        uint32_t scans = kDefaultPulseScans;
        if (words.size() == 3) {
            const std::string &n = words[2];
            if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(n) < 1 || std::stoul(n) > kMaxPulseScans)
                return refuse("the scans of a pulse are a whole number from 1 to " + std::to_string(kMaxPulseScans));
            scans = static_cast<uint32_t>(std::stoul(n));
        }
        if (const std::string why = write_refusal(runner.session(), *v, pulse); !why.empty()) return refuse(why);
        if (pulse)
            runner.session().pulse(v->index, true, scans, "line");
        else
            runner.session().write(v->index, value, "line");
        return ViewOutcome::Done;
    }
    if (equal_ignoring_case(verb, "save") || equal_ignoring_case(verb, "load")) {
        if (words.size() != 2) return refuse(verb + " FILE");
        if (equal_ignoring_case(verb, "save")) {
            const auto table = watch.table();
            if (!save_watch_file(words[1], table, error)) return refuse(error);
            say("saved " + std::to_string(table.size()) + " rows to " + words[1]);
            return ViewOutcome::Done;
        }
        const auto table = load_watch_file(words[1], manifest, error);
        if (!table) return refuse(error);
        const bool whole = watch.load(*table, "line", error);
        for (const Variable *v : watch.entries()) lines.show(v);
        if (!whole) return refuse(error);
        say("loaded " + std::to_string(table->size()) + " rows from " + words[1]);
        return ViewOutcome::Done;
    }
    return ViewOutcome::NotMine;
}

enum class Outcome {
    Done,
    Refused,  // the tool said why
    Stop,
};

// A command line from standard input. change receives the number of the
// request it made (0 for none).
Outcome run_command(Runner &runner, const Manifest &manifest, WatchList &watch, LineView &lines,
                    const std::string &line, std::vector<std::string> &answers, uint64_t &change) {
    change = 0;
    std::string error;
    auto words = split_words(line, error);
    if (words && words->empty()) return Outcome::Done;
    if (words) {
        switch (view_command(runner, manifest, watch, lines, *words, answers)) {
            case ViewOutcome::Done: return Outcome::Done;
            case ViewOutcome::Refused: return Outcome::Refused;
            case ViewOutcome::NotMine: break;
        }
    }
    auto action = words ? parse_action(*words, manifest, error) : std::nullopt;
    if (!action) {
        answers.push_back("plc_host: " + error);
        return Outcome::Refused;
    }
    action->source = "line";
    return runner.apply(*action, &change) ? Outcome::Done : Outcome::Stop;
}

int run_line_view(Runner &runner, const Manifest &manifest, WatchList &watch) {
    // Standard output is checked after every batch of lines: the prompt
    // line's editor writes to the same stream, so its failures show there too.
    Output out = Output::standard_output();
    announce_python();
    LineView lines(runner, manifest, watch.entries());
    // On a terminal the tool edits the typed line itself; from a pipe or a
    // file (or with the output going elsewhere than the terminal, where a
    // prompt line has no place) a thread reads whole lines.
    const bool terminal_input = os::stdin_is_terminal();
    const bool edit = terminal_input && os::stdout_is_terminal();
    std::unique_ptr<LineEditor> editor;
    std::unique_ptr<LineInput> input;
    bool input_closed = false;
    // Lines that arrive together from a pipe are taken one per scan, as if
    // typed: each command waits until a snapshot shows the scan that ran with
    // the one before it.
    std::deque<std::string> queued;
    uint64_t awaited = 0;
    bool refused = false;
    auto print = [&](const std::vector<std::string> &text) {
        if (editor)
            editor->print(text);
        else
            for (const std::string &line : text) out.write(line + "\n");
        out.flush();
    };
    // The tool's own answers go where its other messages go, unless the
    // prompt line's editor shows them on the terminal.
    auto answer = [&](const std::vector<std::string> &text) {
        if (editor) return editor->print(text);
        for (const std::string &line : text) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    const int code = runner.run(
        [&](double) {
            if (!editor && !input) {
                if (edit)
                    editor = std::make_unique<LineEditor>();
                else
                    input = std::make_unique<LineInput>();
            }
            print(lines.changes());
            // A failed output ends the run: a reader that went away wants
            // no more, and any other failure is reported once it has stopped.
            if (out.failed()) return false;
            for (std::string &line : editor ? editor->take(input_closed) : input->take(input_closed))
                queued.push_back(std::move(line));
            std::vector<std::string> answers;
            while (!queued.empty()) {
                if (!editor && awaited != 0) {
                    const auto newest = runner.latest();
                    if (!newest || newest->changes < awaited) break;
                }
                const std::string line = std::move(queued.front());
                queued.pop_front();
                uint64_t change = 0;
                const Outcome outcome = run_command(runner, manifest, watch, lines, line, answers, change);
                if (outcome == Outcome::Stop) {
                    answer(answers);
                    return false;
                }
                if (outcome == Outcome::Refused) refused = true;
                if (change != 0) awaited = change;
            }
            answer(answers);
            // Typed commands end with the input; piped ones leave the run to
            // its duration.
            return !(input_closed && terminal_input);
        },
        20, [&] { print(lines.changes()); });
    editor.reset();
    out.close();
    std::fprintf(stderr, "plc_host: stopped after %u scans (%.1f scans/s)\n", runner.scans(), runner.scan_rate());
    if (out.failed() && !out.reader_gone()) {
        print_error(out.error_message());
        return kExitWriteFailed;
    }
    // A command that a script piped in and the tool refused fails the run,
    // as a bad scenario line would.
    if (refused && !terminal_input && code == kExitOk) return kExitBadInput;
    return code;
}

}  // namespace

int command_run(Runner &runner, const Module &module, const Manifest &manifest, const RunCommand &options) {
    const ControllerView view(manifest);
    for (const Variable *v : view.all()) runner.watch(v->index);
    WatchList watch(runner, manifest, view.all());
    for (const Variable *v : options.watch) {
        std::string error;
        if (watch.contains(v)) continue;  // named twice
        if (!watch.add(v, error)) {
            print_error("--watch: " + error);
            return kExitBadInput;
        }
    }
    return options.live_view ? run_live_view(runner, module, manifest, view, watch, options.bound)
                             : run_line_view(runner, manifest, watch);
}

}  // namespace host
