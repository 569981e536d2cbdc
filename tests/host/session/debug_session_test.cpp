// The debug session's traced set changes while the module runs: a watch added
// mid-run shows up in the snapshots, an unwatch takes it out, several users of
// one variable each hold it, and a force keeps a variable traced on its own;
// every force and release the host makes reaches the module's log.
// The real module runs at a short period; every check counts snapshots, not
// time, so a slow machine only makes the test take longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/module/manifest.h"
#include "host/module/module.h"
#include "host/run/runner.h"
#include "host/module/iec_literal.h"

namespace {

#if defined(_WIN32)
const char *const kModule = PLC_MODULE_NAME;  // copied beside the test program
#else
const char *const kModule = PLC_MODULE_PATH;
#endif

// Snapshots made after an action that may still show the set from before it:
// the collector may have checked for changes just before the action, and then
// decodes one more snapshot before it registers the new set.
constexpr int kMaxStale = 2;
// Snapshots in a row that must show the expected set before the next step.
constexpr int kSettled = 5;

struct Step {
    const char *what;
    std::function<void(host::Runner &)> act;
    bool present;  // whether the probed variable is in the snapshots afterwards
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host::load_module(kModule, module_, error)) << error;
        probe_ = manifest_.find("STATE");
        other_ = manifest_.find("MODE");
        ASSERT_TRUE(probe_ && other_);
    }

    // Runs the module, plays the steps in order and checks after each that the
    // probed variable enters or leaves the snapshots at most kMaxStale
    // snapshots late and then stays so, while MODE (watched throughout) never
    // leaves them.
    void play(const std::vector<Step> &steps) {
        host::RunSettings settings;
        settings.period_ms = 5;
        settings.duration_ns = int64_t{20} * 1000000000;  // only a hung module gets this far
        host::Runner runner(module_, manifest_, settings);
        ASSERT_TRUE(runner.watch(other_->index));

        size_t next = 0;
        double acted_at = -1;
        int stale = 0, settled = 0;
        std::string failure;
        runner.run(
            [&](double) {
                for (const host::Snapshot &snap : runner.take_snapshots()) {
                    if (!snap.values.count(other_->index)) failure = "MODE left a snapshot";
                    if (acted_at < 0 || snap.host_seconds() < acted_at) continue;
                    const bool present = snap.values.count(probe_->index) != 0;
                    if (present == steps[next - 1].present) {
                        ++settled;
                    } else if (settled > 0 || ++stale > kMaxStale) {
                        failure = std::string("after '") + steps[next - 1].what + "' STATE is " +
                                  (present ? "still" : "not") + " in the snapshot of tick " +
                                  std::to_string(snap.tick);
                    }
                    if (!failure.empty()) return false;
                }
                if (acted_at >= 0 && settled < kSettled) return true;
                if (next == steps.size()) return false;
                acted_at = runner.clock().seconds();
                stale = settled = 0;
                steps[next++].act(runner);
                return true;
            },
            2);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(next, steps.size()) << "the run ended before every step settled";
        EXPECT_GE(settled, kSettled) << "the run ended before the last step settled";
        EXPECT_EQ(runner.session().mismatched(), 0u);
    }

    static host::Bytes value(const host::Variable *v, const char *literal) {
        std::string error;
        const auto bytes = host::parse_value(v->type, literal, error);
        EXPECT_TRUE(bytes) << error;
        return bytes.value_or(host::Bytes{});
    }

    host::Manifest manifest_ = host::Manifest::builtin();
    host::Module module_;
    const host::Variable *probe_ = nullptr;
    const host::Variable *other_ = nullptr;
};

TEST_F(SessionTest, AWatchAddedMidRunAppearsInTheSnapshotsAndItsUnwatchTakesItOut) {
    const uint32_t i = probe_->index;
    play({
        {"nothing", [](host::Runner &) {}, false},
        {"watch", [i](host::Runner &r) { EXPECT_TRUE(r.watch(i)); }, true},
        {"unwatch", [i](host::Runner &r) { EXPECT_TRUE(r.unwatch(i)); }, false},
        {"watch again", [i](host::Runner &r) { EXPECT_TRUE(r.watch(i)); }, true},
    });
}

TEST_F(SessionTest, EachWatchOfAVariableNeedsItsOwnUnwatch) {
    const uint32_t i = probe_->index;
    play({
        {"two watches", [i](host::Runner &r) { EXPECT_TRUE(r.watch(i) && r.watch(i)); }, true},
        {"one unwatch", [i](host::Runner &r) { EXPECT_TRUE(r.unwatch(i)); }, true},
        {"the second unwatch", [i](host::Runner &r) { EXPECT_TRUE(r.unwatch(i)); }, false},
        {"a third unwatch", [i](host::Runner &r) { EXPECT_FALSE(r.unwatch(i)); }, false},
    });
}

TEST_F(SessionTest, AVariableStaysTracedWhileItIsWatchedOrForced) {
    const uint32_t i = probe_->index;
    const host::Bytes value{0x01, 0, 0, 0};
    play({
        {"watch and force", [&](host::Runner &r) { r.watch(i), r.session().force(i, value); }, true},
        {"unwatch of a forced variable", [i](host::Runner &r) { r.unwatch(i); }, true},
        {"release", [i](host::Runner &r) { r.session().release(i); }, false},
        {"force alone", [&](host::Runner &r) { r.session().force(i, value); }, true},
        {"watch", [i](host::Runner &r) { r.watch(i); }, true},
        {"release of a watched variable", [i](host::Runner &r) { r.session().release_all(); }, true},
        {"unwatch", [i](host::Runner &r) { r.unwatch(i); }, false},
    });
}

TEST_F(SessionTest, ARunAfterAnotherTracesOnlyItsOwnWatches) {
    const uint32_t i = probe_->index;
    play({{"watch", [i](host::Runner &r) { EXPECT_TRUE(r.watch(i)); }, true}});
    // The module keeps the first run's marks; the second session must not
    // inherit them.
    play({{"nothing", [](host::Runner &) {}, false}});
}

TEST_F(SessionTest, ASessionBegunAfterTheFirstScansOfARestartedModuleDecodesEverySnapshot) {
    // The first run leaves tracing on with STATE and MODE marked.
    play({{"watch", [this](host::Runner &r) { EXPECT_TRUE(r.watch(probe_->index)); }, true}});
    // Started again, the module makes a snapshot of that set at its first
    // scan, before the next session registers MODE alone.
    *module_.common_ticktime = 2'000'000;  // 2 ms
    ASSERT_EQ(module_.startPLC(0, nullptr), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // only a hung module
    // The scan counter goes on from the last run: a few scans are the ones
    // that move it.
    for (int moves = 0; moves < 3 && std::chrono::steady_clock::now() < deadline;) {
        const uint32_t seen = module_.read_tick();
        while (module_.read_tick() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ++moves;
    }
    host::HostClock clock;
    clock.start();
    host::DebugSession session(module_, manifest_, clock);
    ASSERT_TRUE(session.watch(other_->index));
    std::atomic<int> snapshots{0}, wrong{0};
    session.on_snapshot = [&](host::Snapshot &&snap) {
        if (snap.values.size() != 1 || !snap.values.count(other_->index)) ++wrong;
        ++snapshots;
    };
    session.begin();
    while (snapshots < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    session.end();
    module_.stopPLC();
    session.join();
    EXPECT_GE(snapshots.load(), 10);
    EXPECT_EQ(session.mismatched(), 0u);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SessionTest, AnIndexTheManifestDoesNotHaveIsNotWatched) {
    host::RunSettings settings;
    host::Runner runner(module_, manifest_, settings);
    EXPECT_FALSE(runner.watch(host::kTableSize));
    EXPECT_FALSE(runner.unwatch(host::kTableSize));
    EXPECT_FALSE(runner.session().is_watched(host::kTableSize));
}

TEST_F(SessionTest, EveryForceAndReleaseIsLoggedEvenWhenTakenBackBeforeTheNextSnapshot) {
    const host::Variable *a = manifest_.find("IN_20");
    const host::Variable *b = manifest_.find("TMR1_PRESET");
    ASSERT_TRUE(a && b);
    const uint32_t before = module_.GetLogCount(2);
    host::RunSettings settings;
    settings.period_ms = 5;
    settings.duration_ns = int64_t{20} * 1000000000;
    host::Runner runner(module_, manifest_, settings);
    int snapshots = 0;
    bool acted = false;
    runner.run(
        [&](double) {
            snapshots += static_cast<int>(runner.take_snapshots().size());
            if (!acted && snapshots > 0) {
                // All in a row, between two snapshots: the module is only ever
                // given their sum, a single force of TMR1_PRESET.
                host::DebugSession &s = runner.session();
                s.force(a->index, value(a, "TRUE"));
                s.release(a->index);
                s.force(b->index, value(b, "T#2s"));
                s.force(b->index, value(b, "T#3s"));
                s.force(b->index, value(b, "T#3s"));  // no change: not an action
                s.release(a->index);                  // nothing forced: not an action
                acted = true;
                snapshots = 0;
            }
            return !acted || snapshots < 10;
        },
        2);
    ASSERT_TRUE(acted);
    // However the collector grouped them into entries, the log holds each
    // action once, in the order made.
    std::string logged;
    char buf[PLC_LOG_RING_SIZE];
    for (uint32_t i = before; i < module_.GetLogCount(2); ++i) {
        uint32_t tick = 0, sec = 0, nsec = 0;
        const uint32_t n = module_.GetLogMessage(2, i, buf, sizeof buf, &tick, &sec, &nsec);
        std::string text(buf, std::min<uint32_t>(n, sizeof buf));
        ASSERT_EQ(text.rfind("host: ", 0), 0u) << text;
        logged += (logged.empty() ? "" : " ") + text.substr(6);
    }
    EXPECT_EQ(logged, "force IN_20=TRUE release IN_20 force TMR1_PRESET=T#2s force TMR1_PRESET=T#3s");
}

TEST_F(SessionTest, ForcesMadeAsOneRequestReachTheModuleInTheSameScan) {
    // A host thread flips two inputs together, as fast as it can, while the
    // collector makes registrations between the scans: a registration made
    // between the two forces of one request would show them apart.
    const host::Variable *a = manifest_.find("IN_19");
    const host::Variable *b = manifest_.find("IN_20");
    ASSERT_TRUE(a && b);
    host::RunSettings settings;
    settings.period_ms = 1;
    settings.duration_ns = int64_t{20} * 1000000000;
    host::Runner runner(module_, manifest_, settings);
    std::atomic<bool> done{false};
    std::thread flipper;
    int snapshots = 0, apart = 0, flips_seen = 0;
    bool last = false;
    runner.run(
        [&](double) {
            if (!flipper.joinable()) {
                flipper = std::thread([&] {
                    for (uint8_t on = 1; !done.load(); on ^= 1) {
                        const std::array<host::DebugSession::Assignment, 2> both{{{a->index, {on}}, {b->index, {on}}}};
                        runner.session().force(both);
                        std::this_thread::yield();
                    }
                });
            }
            for (const host::Snapshot &snap : runner.take_snapshots()) {
                const auto ia = snap.values.find(a->index), ib = snap.values.find(b->index);
                if (ia == snap.values.end() || ib == snap.values.end()) continue;
                ++snapshots;
                if (ia->second != ib->second) ++apart;
                const bool now = ia->second == host::Bytes{1};
                if (now != last) ++flips_seen;
                last = now;
            }
            return snapshots < 300;
        },
        2);
    done = true;
    if (flipper.joinable()) flipper.join();
    EXPECT_GE(snapshots, 300) << "the run ended early";
    EXPECT_GT(flips_seen, 10) << "the forces hardly changed between snapshots: the test saw nothing";
    EXPECT_EQ(apart, 0) << apart << " of " << snapshots << " snapshots had the two inputs apart";
}

}  // namespace
