// The run command: the controller's live view, or one line per change when
// there is no terminal to draw in.
#include <cstdio>
#include <memory>

#include "host/commands.h"
#include "host/line_input.h"
#include "host/line_view.h"
#include "host/live_input.h"
#include "host/live_view.h"
#include "host/os.h"

namespace host {
namespace {

// One redraw of the live view, then the keys typed within one redraw interval.
bool live_step(Runner &runner, const Module &module, const ControllerView &view, LiveKeys &keys,
               LiveStatus &status, os::RawTerminal &terminal) {
    for (const LogEntry &e : runner.log().poll()) {
        status.log.push_back(format_log_entry(e));
        if (status.log.size() > 6) status.log.pop_front();
    }
    runner.take_snapshots();  // the view needs only the newest one
    status.period_ms = static_cast<double>(*module.common_ticktime) / 1e6;
    status.scans = runner.scans();
    status.scan_rate = runner.scan_rate();
    status.python_requests = runner.python().requests();
    status.entry = keys.entry();
    status.message = keys.message();

    int rows, columns;
    os::terminal_size(rows, columns);
    const auto snap = runner.latest();
    const std::string frame = live_view_frame(view, snap ? &*snap : nullptr, status, rows, columns);
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    std::fflush(stdout);

    const int key = terminal.read_key(100);
    if (key == os::RawTerminal::kEndOfInput) return false;
    if (key == os::RawTerminal::kNoKey) return true;
    return keys.on_key(key, terminal);
}

int run_live_view(Runner &runner, const Module &module, const ControllerView &view) {
    LiveKeys keys(runner, view);
    LiveStatus status;
    status.module_path = module.path;
    status.python = python_description();
    status.keys = LiveKeys::help();
    int code;
    {
        os::RawTerminal terminal;
        std::fputs(kEnterLiveScreen, stdout);
        code = runner.run([&](double) { return live_step(runner, module, view, keys, status, terminal); }, 0);
        std::fputs(kLeaveLiveScreen, stdout);
        std::fflush(stdout);
    }
    std::printf("plc_host: stopped after %u scans\n", runner.scans());
    return code;
}

int run_line_view(Runner &runner, const Manifest &manifest) {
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

}  // namespace

int command_run(Runner &runner, const Module &module, const Manifest &manifest, const RunCommand &options) {
    const ControllerView view(manifest);
    for (const Variable *v : view.all()) runner.watch(v->index);
    return options.live_view ? run_live_view(runner, module, view) : run_line_view(runner, manifest);
}

}  // namespace host
