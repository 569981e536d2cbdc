// Retained values survive a power cut. The store runs on a model of a file
// system (model_files.h) that knows what reached the disk; the power is cut at
// every call of a sequence of saves in turn, with every way the unsynced
// changes can survive, and at random points over many saves and restarts. A
// restart must then restore the newest save that had finished before the cut,
// or the one being written if it reached the disk whole: never a mix of two
// saves, never an older one, and never the defaults once a save has finished.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include "model_files.h"
#include "retain_fixture.h"
#include "runtime/cell.h"

namespace {

using namespace retain_test;
using model_files::Tear;

// Sixty STRINGs and a counter: a save fills the store's buffer about twice,
// so a power cut can fall between its writes.
constexpr int kStrings = 30;

struct Cells {
    plc::Cell<IEC_UDINT> generation;
    plc::Cell<IEC_STRING> text[kStrings];
    plc::Cell<IEC_STRING> more[kStrings];
};
Cells cells;
dbgvardsc_t table[1 + 2 * kStrings];

IEC_STRING pattern(uint32_t g, int i) {
    IEC_STRING s;
    s.len = static_cast<uint8_t>((g * 7u + static_cast<uint32_t>(i)) % 127u);
    for (int k = 0; k < IEC_STR_LEN; ++k) s.body[k] = static_cast<char>((g * 31u + i * 13u + k) & 0xFFu);
    return s;
}

void fill(uint32_t g) {
    plc::set(cells.generation, g);
    for (int i = 0; i < kStrings; ++i) {
        plc::set(cells.text[i], pattern(g, i));
        plc::set(cells.more[i], pattern(g, kStrings + i));
    }
}

// The generation every cell holds, or nothing for a mix.
std::optional<uint32_t> held_generation() {
    const uint32_t g = plc::get(cells.generation);
    for (int i = 0; i < kStrings; ++i) {
        const IEC_STRING want[2] = {pattern(g, i), pattern(g, kStrings + i)};
        const IEC_STRING have[2] = {plc::get(cells.text[i]), plc::get(cells.more[i])};
        if (std::memcmp(want, have, sizeof want) != 0) return std::nullopt;
    }
    return g;
}

class RetainPowerLoss : public RetainFixture {
protected:
    void SetUp() override {
        RetainFixture::SetUp();
        table[0] = {&cells.generation, plc::kUDINT};
        for (int i = 0; i < kStrings; ++i) {
            table[1 + i] = {&cells.text[i], plc::kSTRING};
            table[1 + kStrings + i] = {&cells.more[i], plc::kSTRING};
        }
        use_table(table);
        // A cut at the creation of the main file makes the store report it.
        testing::internal::CaptureStderr();
        plc::retain::files = model_files::kModelFiles;
        model_files::fs = &fs_;
    }
    void TearDown() override {
        plc::retain::abandon_file();
        plc::retain::files = plc::retain::kPlatformFiles;
        model_files::fs = nullptr;
        testing::internal::GetCapturedStderr();
        RetainFixture::TearDown();
    }

    // A start of the module on what the file system holds: every cell at its
    // initial value (generation 0, which no save has), then the restore.
    std::optional<uint32_t> restart() {
        plc::retain::abandon_file();
        CleanupRetain();
        plc::init(cells.generation, IEC_UDINT{0}, true);
        for (int i = 0; i < kStrings; ++i) {
            plc::init(cells.text[i], plc::empty_string(), true);
            plc::init(cells.more[i], plc::empty_string(), true);
        }
        if (!start()) return 0;  // defaults
        return held_generation();
    }

    // One scan that saves generation g; true when the save finished before
    // the power went.
    bool save(uint32_t g) {
        fill(g);
        fake_now.tv_sec += 2;
        __publish_debug();
        return !fs_.off() && plc::retain::main_file_valid;
    }

    // Checks a restart after a cut: finished is the newest finished save (0:
    // none), in_progress the one the cut fell into (0: none).
    void check_restart(uint32_t finished, uint32_t in_progress, const std::string &where) {
        const std::optional<uint32_t> restored = restart();
        ASSERT_TRUE(restored.has_value()) << where << ": a mix of two saves was restored";
        if (*restored == 0) {
            EXPECT_EQ(finished, 0u) << where << ": the defaults after a finished save";
        } else {
            EXPECT_TRUE(*restored == finished || *restored == in_progress)
                << where << ": restored " << *restored << ", newest finished " << finished << ", in progress "
                << in_progress;
        }
    }

    model_files::FileSystem fs_;
};

TEST_F(RetainPowerLoss, CutAtEveryCallOfThreeSaves) {
    // Three saves from an empty disk: the first creates the main file, the
    // second moves it aside as the backup, the third replaces that backup.
    constexpr uint32_t kSaves = 3;
    long total_calls = 0;
    {
        fs_ = {};
        restart();
        const long before = fs_.calls;
        for (uint32_t g = 1; g <= kSaves; ++g) ASSERT_TRUE(save(g));
        total_calls = fs_.calls - before;
        EXPECT_EQ(restart(), kSaves);
    }
    ASSERT_GT(total_calls, 3 * 5);

    int cases = 0;
    for (long cut = 0; cut <= total_calls; ++cut) {
        for (uint32_t kept = 0;; ++kept) {
            bool more_changes = false;
            for (Tear tear : model_files::kTears) {
                fs_ = {};
                restart();
                fs_.cut_at = fs_.calls + cut;
                uint32_t finished = 0, in_progress = 0;
                for (uint32_t g = 1; g <= kSaves && !fs_.off(); ++g) {
                    if (save(g))
                        finished = g;
                    else
                        in_progress = g;
                }
                // Every subset of the directory changes since the last sync.
                more_changes = kept + 1 < (1u << fs_.pending.size());
                fs_ = fs_.after_power_cut(kept, [tear](int) { return tear; });
                check_restart(finished, in_progress,
                              "cut at call " + std::to_string(cut) + ", directory changes kept " +
                                  std::to_string(kept) + ", tear " + std::to_string(static_cast<int>(tear)));
                ++cases;
            }
            if (!more_changes) break;
        }
    }
    EXPECT_GT(cases, 4 * total_calls);
}

TEST_F(RetainPowerLoss, RandomCutsOverManySavesAndRestarts) {
    // A fixed seed: the run is the same every time, and a failure names the
    // cycle that shows it.
    std::mt19937 random(20261222u);
    fs_ = {};
    uint32_t g = 0;
    uint32_t newest = *restart();
    int restored_in_progress = 0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        // A few saves, with the power cut somewhere among their calls.
        fs_.cut_at = fs_.calls + std::uniform_int_distribution<long>(0, 40)(random);
        uint32_t in_progress = 0;
        while (!fs_.off()) {
            if (save(++g))
                newest = g;
            else
                in_progress = g;
        }
        const uint32_t kept = std::uniform_int_distribution<uint32_t>(0, (1u << fs_.pending.size()) - 1)(random);
        fs_ = fs_.after_power_cut(kept, [&random](int) {
            return model_files::kTears[std::uniform_int_distribution<int>(0, 3)(random)];
        });
        const std::optional<uint32_t> restored = restart();
        ASSERT_TRUE(restored.has_value()) << "cycle " << cycle << ": a mix of two saves";
        ASSERT_TRUE(*restored == newest || (in_progress != 0 && *restored == in_progress))
            << "cycle " << cycle << ": restored " << *restored << ", newest finished " << newest;
        if (*restored == in_progress && in_progress != 0) ++restored_in_progress;
        newest = *restored;
    }
    // The cuts fell both before and after saves reached the disk.
    EXPECT_GT(restored_in_progress, 0);
    EXPECT_GT(newest, 0u);
}

}  // namespace
