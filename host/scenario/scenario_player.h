// Plays a scenario against a running controller: applies its actions when
// they fall due, holds the script at a wait until one snapshot shows every
// condition, checks an expect against the snapshot of its moment, and says
// exactly what failed.
//
// The player never reads a clock. Whoever drives it passes the time ("now",
// in nanoseconds since the start) and the snapshots received since the last
// call, so the same player runs a scenario in real time and in simulated
// time alike.
//
// A check only looks at snapshots of scans that began with every force and
// release before it in place (Snapshot::changes), and only at snapshots made
// at or after the moment it falls due. A request reaches the module after the
// next snapshot, so the scan after that is the first to run with it: 1 to 2
// base periods after its time. That scan may already have begun while the
// request was being registered, so checks count a request from the scan after
// it on. An expect right after a force therefore sees the force after one or
// two scans ran with it: what it does at once (the inputs it packs, the
// transition it leads to) shows, but a state that the controller leaves again
// within a scan or two needs a wait.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/scenario/scenario.h"
#include "host/session/debug_session.h"

namespace host {

// What a failed check saw.
struct CheckFailure {
    int line = 0;
    std::string text;     // the check as written
    std::string message;  // several lines: the condition and the values seen
};

class ScenarioPlayer {
public:
    // Applies an action when it falls due and returns false for a stop. It
    // sets `change` to the request number that the snapshots made with the
    // action applied carry (DebugSession's force and release numbers).
    using Act = std::function<bool(const Action &action, uint64_t &change)>;

    enum class Status {
        Playing,   // steps are still to come
        Finished,  // every step is done; the run goes on until it is ended
        Stopped,   // the scenario stopped the run
        Failed,    // a check failed: see failure()
    };

    // source names the scenario in messages (its file name).
    ScenarioPlayer(std::vector<Step> steps, std::string source, Act act);

    // Feeds the snapshots received since the last call (oldest first) and
    // plays every step that is due by `now`. Returns the status after it.
    Status advance(int64_t now_ns, const std::vector<Snapshot> &fresh);

    Status status() const { return status_; }
    const std::optional<CheckFailure> &failure() const { return failure_; }

    // Every variable that a check names: the run must trace these.
    std::vector<uint32_t> checked_variables() const;
    bool has_checks() const { return checks_ != 0; }
    int checks() const { return checks_; }
    int checks_passed() const { return passed_; }
    // The line of the stop that ended the scenario, 0 while none did.
    int stopped_at() const { return stopped_line_; }
    // The line of the step the scenario is at, 0 when every step is done.
    int current_line() const;

    // The closing line: how many checks passed, or which were not reached.
    std::string summary() const;

private:
    // Plays due steps at time `clock` (ns); snap is a snapshot made at that
    // time, or null when only the time has moved on.
    void play(int64_t clock, const Snapshot *snap);
    int64_t due(const Step &step) const;
    bool usable(const Snapshot &snap, const Step &step) const;
    bool holds(const Check &check, const Snapshot &snap) const;
    void note_seen(const Check &check, const Snapshot &snap);
    void fail(const Step &step, const std::string &what, const Snapshot *snap);

    std::vector<Step> steps_;
    std::string source_;
    Act act_;

    size_t next_ = 0;
    int64_t base_ = 0;            // when the previous step was done (ns)
    uint64_t needed_change_ = 0;  // snapshots older than the last request do not count
    Status status_ = Status::Playing;
    std::optional<CheckFailure> failure_;
    int checks_ = 0;
    int passed_ = 0;
    int stopped_line_ = 0;

    // The wait in progress: the values each named variable took, in order.
    std::map<uint32_t, std::vector<std::string>> seen_;
    std::optional<Snapshot> newest_;
};

// Whether a snapshot image equals a value written in a scenario: a STRING by
// its length and characters, a BOOL by its truth, anything else byte for byte.
bool same_value(Type type, const Bytes &seen, const Bytes &wanted);

}  // namespace host
