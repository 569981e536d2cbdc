// Forces and releases as the operator writes them: on the command line
// (--force NAME=VALUE), as commands on standard input, and in a scenario file
// of timed steps:
//
//   # comment
//   at 0.5s force IN_09=TRUE          absolute time since the start
//   after 500ms release IN_09         relative to the previous step
//   at 2s force IN_10=TRUE IN_11=FALSE
//   at 3s release all
//   at 4s stop
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/manifest.h"

namespace host {

struct Action {
    enum class Kind { Force, Release, ReleaseAll, Stop };
    Kind kind = Kind::Force;
    std::vector<std::pair<const Variable *, Bytes>> forces;  // Force
    std::vector<const Variable *> releases;                  // Release
    std::string text;                                        // as written
};

struct Step {
    double at = 0;  // seconds since the start
    Action action;
    int line = 0;
};

// Splits a line into words; a word may hold a quoted part ('...' or "...")
// with spaces in it, as a STRING value needs.
std::optional<std::vector<std::string>> split_words(const std::string &line, std::string &error);

// Parses NAME=VALUE against the manifest.
std::optional<std::pair<const Variable *, Bytes>> parse_assignment(const std::string &word,
                                                                   const Manifest &manifest,
                                                                   std::string &error);

// Parses "force NAME=VALUE...", "release NAME...", "release all" or "stop".
std::optional<Action> parse_action(const std::vector<std::string> &words, const Manifest &manifest,
                                   std::string &error);

// Parses a whole scenario; an error names the file and line.
std::optional<std::vector<Step>> parse_scenario(std::istream &in, const std::string &name,
                                                const Manifest &manifest, std::string &error);

std::string unknown_variable_message(const std::string &name);

}  // namespace host
