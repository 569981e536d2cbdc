// The trace command: one CSV row per snapshot of the named variables.
#include <cstdio>

#include "host/commands.h"

namespace host {
namespace {

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

int command_trace(Runner &runner, const std::vector<const Variable *> &variables, const std::string &csv_path) {
    FILE *out = stdout;
    if (!csv_path.empty()) {
        out = std::fopen(csv_path.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "plc_host: error: cannot write the CSV file '%s'\n", csv_path.c_str());
            return kExitBadInput;
        }
    }
    for (const Variable *v : variables) runner.watch(v->index);
    announce_python(true);

    std::string header = "tick,host_time_s";
    for (const Variable *v : variables) header += "," + csv_field(v->name);
    std::fprintf(out, "%s\n", header.c_str());

    uint64_t rows = 0;
    auto write_rows = [&] {
        for (const Snapshot &snap : runner.take_snapshots()) {
            char head[64];
            std::snprintf(head, sizeof head, "%u,%.3f", snap.tick, snap.host_time);
            std::string row = head;
            for (const Variable *v : variables) {
                auto it = snap.values.find(v->index);
                row += "," + csv_field(it == snap.values.end() ? "" : format_value(v->type, it->second.data()));
            }
            std::fprintf(out, "%s\n", row.c_str());
            ++rows;
        }
        std::fflush(out);
    };
    // A reader that went away (a closed pipe) ends the run: nobody sees the rows.
    const int code = runner.run(
        [&](double) {
            write_rows();
            return !std::ferror(out);
        },
        10, write_rows);
    if (out != stdout) {
        std::fclose(out);
        std::fprintf(stderr, "plc_host: %llu rows written to %s\n", static_cast<unsigned long long>(rows),
                     csv_path.c_str());
    }
    if (runner.session().mismatched() != 0)
        std::fprintf(stderr, "plc_host: warning: %llu snapshots did not match the traced variables and were dropped\n",
                     static_cast<unsigned long long>(runner.session().mismatched()));
    return code;
}

}  // namespace host
