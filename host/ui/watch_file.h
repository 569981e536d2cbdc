// Saved watch tables: a text file of variable names, one a line, each
// optionally with a value to force, in the notation of --force:
//
//   # plc_host watch table
//   IDX_ROW
//   TMR1.PT=T#3s
//
// The live view (s and l), the line view (save and load), the page (its Save
// and Load buttons write and read the same format) and --watch-file FILE at
// start all use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/module/manifest.h"

namespace host {

struct WatchEntry {
    const Variable *variable = nullptr;
    std::optional<Bytes> force;  // the value to force, when the line gives one
};

// Parses a watch table's text; an error names the file and the line.
std::optional<std::vector<WatchEntry>> parse_watch_table(const std::string &text, const std::string &name,
                                                         const Manifest &manifest, std::string &error);
std::optional<std::vector<WatchEntry>> load_watch_file(const std::string &path, const Manifest &manifest,
                                                       std::string &error);

std::string format_watch_table(const std::vector<WatchEntry> &entries);
bool save_watch_file(const std::string &path, const std::vector<WatchEntry> &entries, std::string &error);

}  // namespace host
