// Reading and writing watch tables.
#include "host/ui/watch_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/scenario/scenario.h"

namespace host {

std::optional<std::vector<WatchEntry>> parse_watch_table(const std::string &text, const std::string &name,
                                                         const Manifest &manifest, std::string &error) {
    std::vector<WatchEntry> entries;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto fail = [&](const std::string &why) -> std::optional<std::vector<WatchEntry>> {
            error = name + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        std::string why;
        auto words = split_words(line, why);
        if (!words) return fail(why);
        if (words->empty()) continue;
        if (words->size() != 1) return fail("one NAME or NAME=VALUE a line, got '" + line + "'");
        const std::string &word = words->front();
        WatchEntry entry;
        if (word.find('=') != std::string::npos) {
            auto assignment = parse_assignment(word, manifest, why);
            if (!assignment) return fail(why);
            entry.variable = assignment->first;
            entry.force = std::move(assignment->second);
        } else {
            entry.variable = manifest.find(word);
            if (!entry.variable) return fail(unknown_variable_message(word));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<WatchEntry>> load_watch_file(const std::string &path, const Manifest &manifest,
                                                       std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the watch file '" + path + "'";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_watch_table(text.str(), path, manifest, error);
}

std::string format_watch_table(const std::vector<WatchEntry> &entries) {
    std::string out = "# plc_host watch table: one variable a line, NAME=VALUE forces it when loaded\n";
    for (const WatchEntry &e : entries) {
        out += e.variable->name;
        if (e.force) out += "=" + format_value(e.variable->type, e.force->data());
        out += "\n";
    }
    return out;
}

bool save_watch_file(const std::string &path, const std::vector<WatchEntry> &entries, std::string &error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string text = format_watch_table(entries);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        error = "cannot write the watch file '" + path + "'" + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return true;
}

}  // namespace host
