// Crash-safety soak of the retain store: a child process runs the module with
// every cell retained and a 1 ms base period, saving on every scan, and is
// killed outright (SIGKILL, TerminateProcess) at a random moment: during its
// start and restore, between scans, or inside a save. After each kill the
// test starts the store afresh in its own process, as the next run of the
// module would, and requires:
//
//   - a file the store accepts is whole: its CRC is right, it holds exactly
//     one generation, never a mixture of two saves;
//   - the start restores the main file when it is sound, else the backup,
//     else nothing (and says so), and what it restores is exactly the values
//     of that file;
//   - once any save has completed, some complete save is always restored;
//   - the restored generation never goes back to an older one.
//
// Every scan's save is made identifiable: the child's retain clock (the seam
// through which the store asks whether a save is due) says "a second later"
// at each scan, and before it answers it forces every variable to the next
// generation. The program has run by then, so the save that follows writes
// exactly that generation.
//
// PLC_SOAK_CYCLES sets the number of kills (default 150; the documented long
// run uses 1000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "retain_image.h"
#include "runtime/retain.h"
#include "scoped_temp_dir.h"

namespace {

using namespace reliability;
using Clock = std::chrono::steady_clock;

constexpr char kChildFlag[] = "--retain-soak-child";
constexpr char kReadyFile[] = "child-ready";
constexpr uint32_t kGenerationsPerCycle = 1000000;

// ---- The child --------------------------------------------------------------------

uint32_t child_generation = 0;
IEC_TIME child_now{2000000, 0};

void child_clock(IEC_TIME *now) {
    force_generation(++child_generation);
    child_now.tv_sec += 2;
    *now = child_now;
}

int run_child(const char *dir, const char *first_generation) {
    std::filesystem::current_path(dir);
    child_generation = static_cast<uint32_t>(std::strtoul(first_generation, nullptr, 10));
    plc::retain::clock = child_clock;
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 1);
    common_ticktime__ = 1000000;
    if (startPLC(0, nullptr) != 0) return 3;
    // The restore is over and the scans run: the parent may now pick its
    // moment.
    write_file(kReadyFile, Bytes{1});
    // A child whose parent has gone away ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    stopPLC();
    return 0;
}

// ---- The soak -----------------------------------------------------------------------

int soak_cycles() {
    const char *s = std::getenv("PLC_SOAK_CYCLES");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 150;
}

bool wait_for_file(const char *name, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!file_exists(name)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

TEST(RetainCrashSoak, KilledAtRandomMomentsAlwaysRestoresOneCompleteSave) {
    test_support::ScopedTempDir dir("plc-soak");
    ASSERT_TRUE(dir.ok());
    const std::string self = test_support::self_executable();
    ASSERT_FALSE(self.empty());
    const Bytes initial = initial_values();
    std::mt19937 rng(20240611u);

    const int cycles = soak_cycles();
    bool saved_once = false;     // a complete save has existed
    uint32_t last_restored = 0;  // generation restored after the last kill
    int torn_main = 0, from_backup = 0, from_main = 0, nothing = 0, early_kills = 0;
    const auto started = Clock::now();

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::remove(kReadyFile);
        test_support::ChildProcess child;
        const uint32_t base = static_cast<uint32_t>(cycle) * kGenerationsPerCycle;
        ASSERT_TRUE(child.start(self, {kChildFlag, dir.path().string(), std::to_string(base)}));

        // One kill in eight comes at any moment of the child's start (process
        // creation, initialisation, restore); the others come once it scans,
        // after 0 to 25 ms, that is anywhere among its first scans and saves.
        if (rng() % 8 == 0) {
            ++early_kills;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        } else {
            ASSERT_TRUE(wait_for_file(kReadyFile, std::chrono::seconds(60))) << "the child did not start";
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 25000));
        }
        ASSERT_TRUE(child.kill());

        const FileVerdict main = judge(kMainFile);
        const FileVerdict backup = judge(kBackupFile);
        // A file that passes the store's check holds one whole generation,
        // and that generation was written by this child or an earlier one.
        for (const FileVerdict *f : {&main, &backup}) {
            if (!f->sound) continue;
            ASSERT_TRUE(f->generation.has_value()) << "a sound retain file holds a mixture of saves";
            ASSERT_LE(*f->generation, base + kGenerationsPerCycle);
        }
        if (main.present && !main.sound) ++torn_main;

        const Restore r = restore_now();
        const FileVerdict *chosen = main.sound ? &main : backup.sound ? &backup
                                                                      : nullptr;
        if (chosen) {
            ASSERT_FALSE(r.reported_invalid);
            ASSERT_EQ(r.values, generation_values(*chosen->generation)) << "the start restored other values";
            ASSERT_GE(*chosen->generation, last_restored) << "an older save came back";
            last_restored = *chosen->generation;
            saved_once = true;
            ++(chosen == &main ? from_main : from_backup);
        } else {
            ASSERT_FALSE(saved_once) << "every complete save was lost";
            ASSERT_TRUE(r.reported_invalid);
            ASSERT_EQ(r.values, initial) << "values were restored from an invalid store";
            ++nothing;
        }
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf(
        "retain soak: %d kills in %.1f s (%d during the start); restored the main file %d times, the backup %d "
        "times, nothing %d times; %d kills left a torn main file (inside a save); last generation restored %u\n",
        cycles, seconds, early_kills, from_main, from_backup, nothing, torn_main, last_restored);
    EXPECT_TRUE(saved_once);
}

}  // namespace

// The same program is the test and, started with the child flag, the child.
int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == kChildFlag) return run_child(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
