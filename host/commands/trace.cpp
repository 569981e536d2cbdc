// The trace command: one CSV row per snapshot of the named variables.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "host/base/messages.h"
#include "host/base/output.h"
#include "host/base/text.h"
#include "host/commands/commands.h"

namespace host {
namespace {

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Counts the rows that reached a file completely. A write can fail halfway
// through a row and stdio keeps some rows buffered, so after a failure the
// rows are counted from the file's size and where each row ended.
class RowCount {
public:
    void row_ends_at(uint64_t offset) { pending_.push_back(offset); }
    void flushed() {
        complete_ += pending_.size();
        pending_.clear();
    }
    // After the file is closed: rows whose last byte made it into the file.
    uint64_t complete(const std::string &path, bool failed) const {
        if (!failed) return complete_ + pending_.size();
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return complete_;
        uint64_t out = complete_;
        for (uint64_t end : pending_)
            if (end <= size) ++out;
        return out;
    }

private:
    uint64_t complete_ = 0;
    std::vector<uint64_t> pending_;  // ends of the rows since the last good flush
};

}  // namespace

int command_trace(Runner &runner, const std::vector<const Variable *> &variables, const std::string &csv_path) {
    std::string why;
    std::optional<Output> file = csv_path.empty() ? std::nullopt : Output::create(csv_path, why);
    // A file that cannot be made is an output that cannot be written; it is
    // found before the module starts, so no run is lost to it.
    if (!csv_path.empty() && !file) {
        print_error(why);
        return kExitWriteFailed;
    }
    Output out = file ? std::move(*file) : Output::standard_output();
    for (const Variable *v : variables) runner.watch(v->index);
    announce_python();

    // A simulated run's time column is its virtual time, and says so.
    std::string header = runner.simulated() ? "tick,virtual_time_s" : "tick,host_time_s";
    for (const Variable *v : variables) header += "," + csv_field(v->name);
    out.write(header + "\n");

    RowCount rows;
    auto write_rows = [&] {
        for (const Snapshot &snap : runner.take_snapshots()) {
            std::string row = std::to_string(snap.tick) + "," + seconds_text(snap.host_ns);
            for (const Variable *v : variables) {
                auto it = snap.values.find(v->index);
                row += "," + csv_field(it == snap.values.end() ? "" : format_value(v->type, it->second.data()));
            }
            if (!out.write(row + "\n")) return;
            rows.row_ends_at(out.bytes_written());
        }
        if (out.flush()) rows.flushed();
    };
    // A failed output ends the run: the rows would be lost.
    const int code = runner.run(
        [&](double) {
            write_rows();
            return !out.failed();
        },
        10, write_rows);
    out.close();

    if (out.failed() && !out.reader_gone())
        print_error(out.error_message());
    if (out.is_file())
        std::fprintf(stderr, "plc_host: %llu rows written to %s\n",
                     static_cast<unsigned long long>(rows.complete(csv_path, out.failed())), csv_path.c_str());
    if (runner.session().mismatched() != 0)
        std::fprintf(stderr, "plc_host: warning: %llu snapshots did not match the traced variables and were dropped\n",
                     static_cast<unsigned long long>(runner.session().mismatched()));
    // A reader that went away (a pager quit) ends the run as it asked.
    if (out.failed() && !out.reader_gone()) return kExitWriteFailed;
    return code;
}

}  // namespace host
