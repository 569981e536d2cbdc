// Forces and releases as the operator writes them: on the command line
// (--force NAME=VALUE), as commands on standard input, and in a scenario file
// of timed steps and checks:
//
//   # comment
//   at 0.5s force IN_09=TRUE          absolute time since the start
//   after 500ms release IN_09         relative to the previous step
//   at 2s force IN_10=TRUE IN_11=FALSE
//   wait MODE=2 STATE=16#2 within 1s  holds the script until one snapshot shows all of it
//   wait TMR1.ET>=T#1s within 3s      comparisons: = <> < <= > >=, and NAME in LO..HI
//   expect OUT_00=TRUE                checks the snapshot at that moment
//   after 1s expect TMR1_DONE=FALSE   a check may carry a time like any step
//   at 3s release all
//   at 4s stop
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/module/manifest.h"
#include "host/scenario/condition.h"

namespace host {

struct Action {
    enum class Kind {
        Force,
        Release,
        ReleaseAll,
        Stop
    };
    Kind kind = Kind::Force;
    std::vector<std::pair<const Variable *, Bytes>> forces;  // Force
    std::vector<const Variable *> releases;                  // Release
    std::string text;                                        // as written
    std::string source = "scenario";                         // who asks, for the force table ("--force", "line")
};

// A condition on the controller's state, checked against snapshots.
struct Check {
    enum class Kind {
        Wait,
        Expect
    };
    Kind kind = Kind::Expect;
    std::vector<Condition> conditions;  // NAME=VALUE, NAME>=VALUE, NAME in LO..HI...: all must hold
    int64_t within_ns = 0;              // Wait: how long it may take
    std::string text;                   // as written
};

struct Step {
    // When the step is due, in whole nanoseconds: `at_ns` since the start, or,
    // for a relative step, `delay_ns` after the previous step. Before a run
    // the two agree (at = the previous step's time + delay); during a run a
    // wait can end later than planned, and the steps after it move with it.
    // Integers, so that sums of many relative steps are exact everywhere.
    int64_t at_ns = 0;
    bool relative = false;
    int64_t delay_ns = 0;
    Action action;               // what the step does, unless it is a check
    std::optional<Check> check;  // a wait or an expect
    int line = 0;
};

// Whether one of the steps stops the run.
bool stops_itself(const std::vector<Step> &steps);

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

// Parses "wait CONDITION... within TIME" or "expect CONDITION..." (see
// condition.h for the conditions).
std::optional<Check> parse_check(const std::vector<std::string> &words, const Manifest &manifest,
                                 std::string &error);

// Parses a whole scenario; an error names the file and line. A line is
// "at TIME STEP" or "after TIME STEP" (STEP being an action or a check), or a
// check on its own, which comes right after the previous step.
std::optional<std::vector<Step>> parse_scenario(std::istream &in, const std::string &name,
                                                const Manifest &manifest, std::string &error);

std::string unknown_variable_message(const std::string &name);

}  // namespace host
