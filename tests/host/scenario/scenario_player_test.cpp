// The scenario player on its own, in made-up time: when steps fall due, which
// snapshots a check may use, and what a failure reports. Nothing here reads a
// clock, as nothing in the player does.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "host/scenario/scenario_player.h"

namespace {

using host::Action;
using host::ScenarioPlayer;
using host::Snapshot;
using Status = ScenarioPlayer::Status;

const host::Manifest &manifest() {
    static const host::Manifest m = host::Manifest::builtin();
    return m;
}

std::vector<host::Step> steps_of(const std::string &text) {
    std::istringstream in(text);
    std::string error;
    auto steps = host::parse_scenario(in, "t.txt", manifest(), error);
    EXPECT_TRUE(steps) << error;
    return steps ? *steps : std::vector<host::Step>{};
}

// The tests write times in seconds; the player counts whole nanoseconds.
int64_t ns(double seconds) { return std::llround(seconds * 1e9); }

// Plays a scenario against a made-up controller whose STATE the test sets.
struct Bench {
    explicit Bench(const std::string &text)
        : player(steps_of(text), "t.txt", [this](const Action &action, uint64_t &change) {
              actions.push_back({now, action.text});
              change = ++requests;
              return action.kind != Action::Kind::Stop;
          }) {}

    // A snapshot of the scan at time t, made with the requests taken so far.
    Snapshot snap(double t, uint32_t state, uint64_t changes) {
        Snapshot s;
        s.tick = ++tick;
        s.host_ns = ns(t);
        s.changes = changes;
        host::Bytes image(4);
        for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(state >> (8 * i));
        s.values[manifest().find("STATE")->index] = image;
        return s;
    }
    Status feed(double t, uint32_t state) {
        now = t;
        return player.advance(ns(t), {snap(t, state, requests)});
    }

    double now = 0;
    uint32_t tick = 0;
    uint64_t requests = 0;
    std::vector<std::pair<double, std::string>> actions;
    ScenarioPlayer player;
};

TEST(ScenarioPlayer, StepsAfterAWaitFollowTheMomentItWasMet) {
    // Times in binary fractions, so that sums compare exactly on every target.
    Bench b(
        "at 0.125s force IN_09=TRUE\n"
        "wait STATE=16#4 within 2s\n"
        "at 0.5s release all\n"  // planned before the wait ended: follows it at once
        "after 0.5s force IN_10=TRUE\n"
        "after 0.25s stop\n");
    EXPECT_EQ(b.player.checked_variables(), std::vector<uint32_t>{manifest().find("STATE")->index});
    EXPECT_EQ(b.feed(0.125, 1), Status::Playing);
    ASSERT_EQ(b.actions.size(), 1u);
    EXPECT_EQ(b.feed(0.5, 2), Status::Playing);
    EXPECT_EQ(b.actions.size(), 1u);
    EXPECT_EQ(b.feed(0.75, 4), Status::Playing);  // the wait is met here
    ASSERT_EQ(b.actions.size(), 2u);
    EXPECT_EQ(b.actions[1], std::make_pair(0.75, std::string("release all")));
    EXPECT_EQ(b.feed(1.0, 4), Status::Playing);
    EXPECT_EQ(b.actions.size(), 2u);
    EXPECT_EQ(b.feed(1.25, 4), Status::Playing);
    ASSERT_EQ(b.actions.size(), 3u);
    EXPECT_EQ(b.actions[2], std::make_pair(1.25, std::string("force IN_10=TRUE")));
    EXPECT_EQ(b.feed(1.375, 4), Status::Playing);
    EXPECT_EQ(b.feed(1.5, 4), Status::Stopped);
    EXPECT_EQ(b.player.summary(), "t.txt: 1 checks passed");
}

TEST(ScenarioPlayer, ChecksUseOnlySnapshotsOfScansThatRanWithTheStepsBeforeThem) {
    Bench b("at 0s force IN_09=TRUE\nexpect STATE=16#2\nafter 1s expect STATE=16#4\n");
    EXPECT_EQ(b.player.advance(0, {}), Status::Playing);
    // A snapshot made before the force was taken does not count, whatever it shows.
    EXPECT_EQ(b.player.advance(ns(0.01), {b.snap(0.01, 4, 0)}), Status::Playing);
    EXPECT_EQ(b.player.checks_passed(), 0);
    EXPECT_EQ(b.player.advance(ns(0.02), {b.snap(0.02, 2, 1)}), Status::Playing);
    EXPECT_EQ(b.player.checks_passed(), 1);
    // The second expect takes the first snapshot at or after its moment,
    // even when it arrives in a batch with older ones.
    EXPECT_EQ(b.player.advance(ns(1.5), {b.snap(0.99, 2, 1), b.snap(1.01, 4, 1), b.snap(1.2, 8, 1)}),
              Status::Finished);
    EXPECT_EQ(b.player.checks_passed(), 2);
}

TEST(ScenarioPlayer, AWaitFailsOnceItsTimeHasPassedAndReportsWhatItSaw) {
    Bench b("\nat 1s wait STATE=16#8 within 0.5s\n");
    EXPECT_EQ(b.feed(0.5, 1), Status::Playing);  // before the wait: not counted
    EXPECT_EQ(b.feed(1.1, 2), Status::Playing);
    EXPECT_EQ(b.feed(1.3, 4), Status::Playing);
    EXPECT_EQ(b.feed(1.5, 4), Status::Playing);
    // A snapshot after the limit is too late, even one that matches.
    EXPECT_EQ(b.feed(1.51, 8), Status::Failed);
    const auto &f = b.player.failure();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->line, 2);
    EXPECT_EQ(f->message,
              "t.txt:2: check failed: wait STATE=16#8 within 0.5s\n"
              "  no snapshot met every condition within 0.5 s; the newest one:\n"
              "  in the snapshot of tick 5 at 1.510 s:\n"
              "    STATE = 16#00000008  (as expected)\n"
              "  values seen while waiting, oldest first:\n"
              "    STATE: 16#00000002, 16#00000004\n");
    EXPECT_EQ(b.player.summary(), "t.txt: check failed at line 2 (0 of 1 checks passed before it)");
}

TEST(ScenarioPlayer, AWaitMetExactlyAtItsLimitPasses) {
    Bench b("at 1s wait STATE=16#8 within 0.5s\nafter 0.1s stop\n");
    EXPECT_EQ(b.feed(1.25, 2), Status::Playing);
    EXPECT_EQ(b.feed(1.5, 8), Status::Playing);
    EXPECT_EQ(b.player.checks_passed(), 1);
    EXPECT_EQ(b.feed(1.6, 8), Status::Stopped);
}

TEST(ScenarioPlayer, RelativeStepsAddUpExactly) {
    // 0.25 + 0.1 is not 0.35 in binary floating point: a sum of doubles
    // would put this step one scan later than the scan at 0.35 s.
    Bench b("at 0.25s force IN_04=FALSE\nafter 0.1s force IN_09=TRUE\nafter 0.2s stop\n");
    EXPECT_EQ(b.feed(0.3, 1), Status::Playing);
    EXPECT_EQ(b.actions.size(), 1u);
    EXPECT_EQ(b.feed(0.35, 1), Status::Playing);
    ASSERT_EQ(b.actions.size(), 2u);
    EXPECT_EQ(b.actions[1].second, "force IN_09=TRUE");
    EXPECT_EQ(b.feed(0.55, 1), Status::Stopped);
}

TEST(ScenarioPlayer, ChecksAfterAStopAreReportedAtTheStopsLine) {
    Bench b("at 0.5s stop\nexpect STATE=16#1\n");
    EXPECT_EQ(b.feed(0.5, 1), Status::Stopped);
    EXPECT_EQ(b.player.stopped_at(), 1);
    EXPECT_EQ(b.player.summary(), "t.txt: 0 of 1 checks passed; the scenario stopped at line 1 before the others");
}

TEST(ScenarioPlayer, AWaitWithoutAnySnapshotFailsByTimeAlone) {
    Bench b("wait STATE=16#8 within 1s\nexpect STATE=16#8\n");
    EXPECT_EQ(b.player.advance(ns(0.9), {}), Status::Playing);
    EXPECT_EQ(b.player.advance(ns(1.2), {}), Status::Failed);
    EXPECT_NE(b.player.failure()->message.find("no snapshot of a scan after the steps before it arrived within 1 s"),
              std::string::npos);
    EXPECT_EQ(b.player.summary(), "t.txt: check failed at line 1 (0 of 2 checks passed before it)");
}

TEST(ScenarioPlayer, ValuesCompareAsTheirTypesDo) {
    using host::Type;
    EXPECT_TRUE(host::same_value(Type::BOOL, {2}, {1}));
    EXPECT_FALSE(host::same_value(Type::BOOL, {0}, {1}));
    host::Bytes a(127, 0), b(127, 0);
    a[0] = b[0] = 2;
    a[1] = b[1] = 'h';
    a[2] = b[2] = 'i';
    b[3] = 'x';  // beyond the length: not part of the value
    EXPECT_TRUE(host::same_value(Type::STRING, a, b));
    b[2] = 'o';
    EXPECT_FALSE(host::same_value(Type::STRING, a, b));
    EXPECT_FALSE(host::same_value(Type::REAL, {0, 0, 0, 0x80}, {0, 0, 0, 0}));  // -0.0 is not 0
}

}  // namespace
