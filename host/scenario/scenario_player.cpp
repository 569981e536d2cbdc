// Playing a scenario's steps and checks against the snapshots of a run.
#include "host/scenario/scenario_player.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "host/base/text.h"

namespace host {
namespace {

// A wait that never holds may watch a variable take many values; the report
// shows the first ones and the last, which is where it stuck.
constexpr size_t kSeenShown = 8;

std::string value_text(const Variable *v, const Snapshot &snap) {
    auto it = snap.values.find(v->index);
    if (it == snap.values.end()) return "(not in the snapshot)";
    return format_value(v->type, it->second.data());
}

std::string duration_text(int64_t ns) { return short_seconds_text(ns) + " s"; }

}  // namespace

bool same_value(Type type, const Bytes &seen, const Bytes &wanted) {
    if (type == Type::STRING) {
        if (seen.empty() || wanted.empty() || seen[0] != wanted[0]) return false;
        const size_t n = static_cast<size_t>(seen[0]) + 1;
        return seen.size() >= n && wanted.size() >= n && std::equal(seen.begin(), seen.begin() + n, wanted.begin());
    }
    if (type == Type::BOOL) return !seen.empty() && !wanted.empty() && (seen[0] != 0) == (wanted[0] != 0);
    return seen == wanted;
}

ScenarioPlayer::ScenarioPlayer(std::vector<Step> steps, std::string source, Act act)
    : steps_(std::move(steps)), source_(std::move(source)), act_(std::move(act)) {
    for (const Step &step : steps_)
        if (step.check) ++checks_;
    if (steps_.empty()) status_ = Status::Finished;
}

std::vector<uint32_t> ScenarioPlayer::checked_variables() const {
    std::set<uint32_t> out;
    for (const Step &step : steps_)
        if (step.check)
            for (const Condition &condition : step.check->conditions) out.insert(condition.variable->index);
    return {out.begin(), out.end()};
}

int ScenarioPlayer::current_line() const { return next_ < steps_.size() ? steps_[next_].line : 0; }

int64_t ScenarioPlayer::due(const Step &step) const {
    // A relative step follows the previous one as it really happened; an
    // absolute one keeps its time unless a wait has already taken it past.
    return step.relative ? base_ + step.delay_ns : std::max(step.at_ns, base_);
}

bool ScenarioPlayer::usable(const Snapshot &snap, const Step &step) const {
    return snap.changes >= needed_change_ && snap.host_ns >= due(step);
}

bool ScenarioPlayer::holds(const Check &check, const Snapshot &snap) const {
    for (const Condition &condition : check.conditions) {
        auto it = snap.values.find(condition.variable->index);
        if (it == snap.values.end() || !condition_holds(condition, it->second)) return false;
    }
    return true;
}

void ScenarioPlayer::note_seen(const Check &check, const Snapshot &snap) {
    for (const Condition &condition : check.conditions) {
        auto &values = seen_[condition.variable->index];
        const std::string now = value_text(condition.variable, snap);
        if (values.empty() || values.back() != now) values.push_back(now);
    }
}

void ScenarioPlayer::fail(const Step &step, const std::string &what, const Snapshot *snap) {
    const Check &check = *step.check;
    CheckFailure f;
    f.line = step.line;
    f.text = check.text;
    std::string m = source_ + ":" + std::to_string(step.line) + ": check failed: " + check.text + "\n";
    m += "  " + what + "\n";
    if (snap) {
        m += "  in the snapshot of tick " + std::to_string(snap->tick) + " at " + seconds_text(snap->host_ns) + " s:\n";
        for (const Condition &condition : check.conditions) {
            auto it = snap->values.find(condition.variable->index);
            const bool ok = it != snap->values.end() && condition_holds(condition, it->second);
            m += "    " + condition.variable->name + " = " + value_text(condition.variable, *snap);
            m += ok ? "  (as expected)\n" : "  (expected " + expected_text(condition) + ")\n";
        }
    }
    if (check.kind == Check::Kind::Wait && !seen_.empty()) {
        m += "  values seen while waiting, oldest first:\n";
        for (const Condition &condition : check.conditions) {
            const Variable *variable = condition.variable;
            const auto &values = seen_[variable->index];
            std::string list;
            for (size_t i = 0; i < values.size(); ++i) {
                if (values.size() > kSeenShown && i == kSeenShown - 1) {
                    list += ", ... " + values.back();
                    break;
                }
                list += (i ? ", " : "") + values[i];
            }
            m += "    " + variable->name + ": " + list + "\n";
        }
    }
    f.message = m;
    failure_ = std::move(f);
    status_ = Status::Failed;
}

void ScenarioPlayer::play(int64_t clock, const Snapshot *snap) {
    while (status_ == Status::Playing) {
        if (next_ >= steps_.size()) {
            status_ = Status::Finished;
            return;
        }
        const Step &step = steps_[next_];
        const int64_t when = due(step);
        if (!step.check) {
            if (clock < when) return;
            uint64_t change = 0;
            const bool go_on = act_(step.action, change);
            needed_change_ = std::max(needed_change_, change);
            base_ = when;
            ++next_;
            if (!go_on) {
                status_ = Status::Stopped;
                stopped_line_ = step.line;
            }
            continue;
        }
        const Check &check = *step.check;
        if (check.kind == Check::Kind::Expect) {
            // The first snapshot made at or after the expect's moment.
            if (!snap || !usable(*snap, step)) return;
            if (!holds(check, *snap)) {
                fail(step, "the snapshot does not match", snap);
                return;
            }
            ++passed_;
            base_ = when;
            ++next_;
            continue;
        }
        if (clock < when) return;
        const int64_t deadline = when + check.within_ns;
        if (snap && usable(*snap, step) && snap->host_ns <= deadline) {
            note_seen(check, *snap);
            if (holds(check, *snap)) {
                ++passed_;
                base_ = snap->host_ns;
                seen_.clear();
                ++next_;
                continue;
            }
        }
        if (clock > deadline) {
            const Snapshot *last = newest_ && usable(*newest_, step) ? &*newest_ : nullptr;
            fail(step,
                 last ? "no snapshot met every condition within " + duration_text(check.within_ns) +
                            "; the newest one:"
                      : "no snapshot of a scan after the steps before it arrived within " +
                            duration_text(check.within_ns),
                 last);
        }
        return;
    }
}

ScenarioPlayer::Status ScenarioPlayer::advance(int64_t now_ns, const std::vector<Snapshot> &fresh) {
    for (const Snapshot &snap : fresh) {
        if (status_ != Status::Playing) break;
        newest_ = snap;
        play(snap.host_ns, &snap);
    }
    play(now_ns, nullptr);
    return status_;
}

std::string ScenarioPlayer::summary() const {
    if (!has_checks()) return "";
    if (status_ == Status::Failed) {
        return source_ + ": check failed at line " + std::to_string(failure_->line) + " (" +
               std::to_string(passed_) + " of " + std::to_string(checks_) + " checks passed before it)";
    }
    if (passed_ == checks_) return source_ + ": " + std::to_string(passed_) + " checks passed";
    const std::string where = status_ == Status::Stopped
                                  ? "the scenario stopped at line " + std::to_string(stopped_line_)
                                  : "the run ended at line " + std::to_string(current_line());
    return source_ + ": " + std::to_string(passed_) + " of " + std::to_string(checks_) + " checks passed; " + where +
           " before the others";
}

}  // namespace host
