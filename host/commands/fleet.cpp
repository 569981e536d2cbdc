// The fleet command: a Sparkplug B host application that follows every node
// of a group, as a live table in a terminal or one JSON line per change.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/base/exit_codes.h"
#include "host/base/messages.h"
#include "host/commands/commands.h"
#include "host/mqtt/fleet.h"
#include "host/os/os.h"

namespace host {
namespace {

std::string age_text(uint64_t last_ms, uint64_t now_ms) {
    if (last_ms == 0) return "-";
    const double s = static_cast<double>(now_ms > last_ms ? now_ms - last_ms : 0) / 1000.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs ago", s);
    return buf;
}

std::string table(const mqtt::FleetMonitor &fleet, const std::string &group, int rows, int columns) {
    const uint64_t now = mqtt::wall_clock_ms();
    size_t online = 0;
    for (const auto &[name, node] : fleet.nodes()) online += node.online ? 1 : 0;
    std::string out = "\x1b[H\x1b[2J";
    char line[512];
    std::snprintf(line, sizeof line, "plc_host fleet: group %s, %zu nodes, %zu online%s (Ctrl-C to stop)\r\n",
                  group.c_str(), fleet.nodes().size(), online, fleet.connected() ? "" : ", broker unreachable");
    out += line;
    std::snprintf(line, sizeof line, "%-24s %-8s %5s %6s %12s %9s %6s %5s  %s\r\n", "NODE", "STATUS", "BDSEQ", "MODE",
                  "STATE", "SCANS/S", "FORCES", "GAPS", "LAST MESSAGE");
    out += line;
    int shown = 2;
    for (const auto &[name, n] : fleet.nodes()) {
        if (shown >= rows - 1) {
            out += "...\r\n";
            break;
        }
        std::snprintf(line, sizeof line, "%-24.24s %-8s %5s %6.6s %12.12s %9.1f %6llu %5llu  %s\r\n", name.c_str(),
                      n.online ? "online" : "OFFLINE", n.bdseq ? std::to_string(*n.bdseq).c_str() : "-",
                      n.mode.c_str(), n.state.c_str(), n.scan_rate, static_cast<unsigned long long>(n.forces),
                      static_cast<unsigned long long>(n.seq_gaps), age_text(n.last_message_ms, now).c_str());
        std::string row = line;
        if (static_cast<int>(row.size()) > columns + 2) row = row.substr(0, static_cast<size_t>(columns)) + "\r\n";
        out += row;
        ++shown;
    }
    return out;
}

std::string json_line(const mqtt::NodeStatus &n, const std::string &event) {
    nlohmann::json j{{"event", event},
                     {"node", n.name},
                     {"online", n.online},
                     {"mode", n.mode},
                     {"state", n.state},
                     {"scan_rate", n.scan_rate},
                     {"forces", n.forces},
                     {"last_message", n.last_message_ms},
                     {"seq_gaps", n.seq_gaps},
                     {"rebirths_asked", n.rebirths_asked}};
    j["bdSeq"] = n.bdseq ? nlohmann::json(*n.bdseq) : nlohmann::json(nullptr);
    return j.dump();
}

}  // namespace

int command_fleet(const mqtt::FleetSettings &settings) {
    const bool live = os::stdout_is_terminal() && os::terminal_draws_ansi();
    mqtt::FleetMonitor fleet(settings);
    bool write_failed = false;
    fleet.on_event = [&](const mqtt::NodeStatus &node, const std::string &event) {
        if (live) return;
        const std::string line = json_line(node, event) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
            write_failed = true;
    };
    fleet.on_notice = [](const std::string &text) {
        std::fprintf(stderr, "plc_host: fleet: %s\n", text.c_str());
        std::fflush(stderr);
    };
    std::string error;
    if (!fleet.start(error)) {
        print_error(error);
        return kExitBadInput;
    }
    std::atomic<bool> interrupted{false};
    os::install_interrupt_handler(&interrupted);
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto next_frame = started;
    while (!interrupted.load() && !write_failed) {
        if (settings.duration &&
            std::chrono::duration<double>(clock::now() - started).count() >= *settings.duration)
            break;
        fleet.poll(20);
        if (live && clock::now() >= next_frame) {
            int rows, columns;
            os::terminal_size(rows, columns);
            const std::string frame = table(fleet, settings.group, rows, columns);
            std::fwrite(frame.data(), 1, frame.size(), stdout);
            std::fflush(stdout);
            next_frame = clock::now() + std::chrono::milliseconds(500);
        }
    }
    fleet.finish();
    size_t online = 0;
    for (const auto &[name, node] : fleet.nodes()) online += node.online ? 1 : 0;
    std::fprintf(stderr, "plc_host: fleet: %zu nodes seen, %zu online at the end\n", fleet.nodes().size(), online);
    return kExitOk;
}

}  // namespace host
