// Crash safety of the retain store: a child process saves retained values
// over and over and is killed at random moments; after every kill the start
// must restore the values of one complete save, never a torn mix, and never
// an older save than the last one it restored.
//
// The child is this program itself, started again with --retain-crash-child
// <directory> [writes]. Each save holds one generation: a counter and 300
// STRINGs whose contents follow from the counter, so a mix of two saves is
// recognised. Given a number of writes, the child stops in the middle of the
// save that makes that write, and says so: every fourth kill lands there, so
// the kills are sure to hit saves in progress, whatever the timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "retain_fixture.h"
#include "runtime/cell.h"
#include "runtime/retain_files.h"

namespace {

using namespace retain_test;
using namespace std::chrono_literals;

constexpr int kStrings = 300;
constexpr char kReadyFile[] = "child_ready";
constexpr char kStalledFile[] = "child_stalled";
constexpr char kChildFlag[] = "--retain-crash-child";

struct Cells {
    plc::Cell<IEC_UDINT> generation;
    plc::Cell<IEC_STRING> text[kStrings];
};
Cells cells;
dbgvardsc_t table[1 + kStrings];

IEC_STRING pattern(uint32_t g, int i) {
    IEC_STRING s;
    s.len = static_cast<uint8_t>((g * 7u + static_cast<uint32_t>(i)) % 127u);
    for (int k = 0; k < IEC_STR_LEN; ++k) s.body[k] = static_cast<char>((g * 31u + i * 13u + k) & 0xFFu);
    return s;
}

// Points the store at the cells, all of them retained.
void use_cells() {
    table[0] = {&cells.generation, plc::kUDINT};
    plc::init(cells.generation, IEC_UDINT{0}, true);
    for (int i = 0; i < kStrings; ++i) {
        table[1 + i] = {&cells.text[i], plc::kSTRING};
        plc::init(cells.text[i], plc::empty_string(), true);
    }
    plc::debugger::table = table;
    plc::debugger::table_size = 1 + kStrings;
}

void fill(uint32_t g) {
    plc::set(cells.generation, g);
    for (int i = 0; i < kStrings; ++i) plc::set(cells.text[i], pattern(g, i));
}

// True when every cell holds the contents of the generation in the counter.
bool consistent(uint32_t *g) {
    *g = plc::get(cells.generation);
    for (int i = 0; i < kStrings; ++i) {
        const IEC_STRING want = pattern(*g, i);
        const IEC_STRING have = plc::get(cells.text[i]);
        if (std::memcmp(&want, &have, sizeof want) != 0) return false;
    }
    return true;
}

// The child: restores, then saves generation after generation until it is
// killed. Every scan's clock reading is two seconds on, so every scan saves.
void advancing_clock(IEC_TIME *now) {
    static IEC_TIME t{1000, 0};
    t.tv_sec += 2;
    *now = t;
}

// The writes of the child's saves, counted; at the one numbered stall_at it
// announces itself and waits to be killed, its save half-written.
long writes = 0;
long stall_at = -1;
int32_t stalling_write(plat::file f, const void *data, uint32_t n) {
    if (++writes == stall_at) {
        if (FILE *m = std::fopen(kStalledFile, "wb")) std::fclose(m);
        for (;;) std::this_thread::sleep_for(1s);
    }
    return plat::file_write(f, data, n);
}

int run_child(const char *dir, const char *stall) {
    if (stall) {
        stall_at = std::strtol(stall, nullptr, 10);
        plc::retain::files.write = stalling_write;
    }
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec) return 2;
    use_cells();
    fill(0);
    plc::retain::clock = advancing_clock;
    debug_sem = plat::semaphore_create(1, 1);
    debug_wait_sem = plat::semaphore_create(0, 1);
    __init_debug();
    uint32_t g = 0;
    if (!consistent(&g)) return 4;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    bool ready = false;
    while (std::chrono::steady_clock::now() < give_up) {
        fill(++g);
        __publish_debug();
        if (!ready) {
            // One complete save of this run is on disk.
            if (FILE *f = std::fopen(kReadyFile, "wb")) std::fclose(f);
            ready = true;
        }
    }
    return 3;
}

class RetainCrash : public RetainFixture {
protected:
    void SetUp() override {
        RetainFixture::SetUp();
        use_cells();
    }
};

TEST_F(RetainCrash, EveryRestartRestoresOneCompleteSave) {
    const std::string self = test_support::self_executable();
    ASSERT_FALSE(self.empty());
    // A fixed seed makes the moments as repeatable as the machine allows.
    const unsigned seed = 20261222u;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    RecordProperty("seed", static_cast<int>(seed));

    constexpr int kCycles = 40;
    uint32_t last = 0;
    int torn_main = 0;
    // Time from the child's start to its first complete save, as last seen.
    auto time_to_ready = std::chrono::microseconds(20000);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle << ", seed " << seed);
        std::remove(kReadyFile);
        std::remove(kStalledFile);
        test_support::ChildProcess child;
        const auto started = std::chrono::steady_clock::now();
        // Every fourth cycle stalls in the middle of the child's third save
        // (each save of 38 kB is ten writes); the other even cycles kill some
        // time after the child's first complete save, odd ones at any moment
        // from its start, so that the restore and the first save after it are
        // hit as well.
        const bool stalled = cycle % 4 == 0;
        std::vector<std::string> args = {kChildFlag, dir_.path().string()};
        if (stalled) args.push_back("25");
        ASSERT_TRUE(child.start(self, args));
        const bool after_a_save = cycle % 2 == 0;
        if (stalled) {
            const auto deadline = started + 60s;
            while (!file_exists(kStalledFile)) {
                int code = 0;
                ASSERT_FALSE(child.wait(0, &code)) << "the child ended with " << code;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never stalled";
                std::this_thread::sleep_for(200us);
            }
        } else if (after_a_save) {
            const auto deadline = started + 60s;
            while (!file_exists(kReadyFile)) {
                int code = 0;
                ASSERT_FALSE(child.wait(0, &code)) << "the child ended with " << code;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never saved";
                std::this_thread::sleep_for(200us);
            }
            time_to_ready = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        } else {
            std::uniform_int_distribution<long long> any_moment(0, time_to_ready.count() * 3 / 2);
            std::this_thread::sleep_for(std::chrono::microseconds(any_moment(rng)));
        }
        ASSERT_TRUE(child.kill());

        if (CheckRetainFile(rb_file)) {
            EndRetainRestore();
            EXPECT_FALSE(stalled) << "the save the child stopped in looks complete";
        } else {
            ++torn_main;
        }
        plc::set(cells.generation, IEC_UDINT{0xDEADBEEF});
        ASSERT_TRUE(start()) << "no complete save found";
        uint32_t g = 0;
        ASSERT_TRUE(consistent(&g)) << "a mix of saves was restored, counter " << g;
        // A child killed after a complete save of its own leaves a newer
        // save than the one it restored; one killed earlier at least the same.
        if (after_a_save) {
            ASSERT_GT(g, last) << "an older save than the last one restored came back";
        } else {
            ASSERT_GE(g, last) << "an older save than the last one restored came back";
        }
        last = g;
    }
    std::printf("%d cycles, last generation %u, killed during a save %d times (seed %u)\n", kCycles, last, torn_main,
                seed);
    // The stalled kills hit saves in progress for certain; the others may.
    EXPECT_GE(torn_main, kCycles / 4);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], kChildFlag) == 0) return run_child(argv[i + 1], i + 2 < argc ? argv[i + 2] : nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
