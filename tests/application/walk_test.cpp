// The controller on the real instance through the configuration's entry
// points: the task flag, the tick, re-initialisation, and walks through the
// machine sequence from mode 1 into modes 2 and 4 and back, the timers
// included.
#include "program_fixture.h"

namespace app_test {
namespace {

class Controller : public ::testing::Test {
protected:
    void SetUp() override { config_init__(); }
    // One scan at the current time stamp, then the stamp moves on by ms.
    void run(int ms = 50) {
        plc::store_value(__CURRENT_TIME, now);
        config_run__(++tick);
        now = later(now, ms);
    }
    PROGRAMZANDRIX &p = RES0__INSTANCE0;
    IEC_TIME now{5000, 0};
    uint32_t tick = 0;
};

TEST(Configuration, LoadValues) {
    EXPECT_EQ(common_ticktime__, 50000000u);
    EXPECT_EQ(greatest_tick_count__, 0u);
}

TEST_F(Controller, TaskFlagAndTick) {
    EXPECT_EQ(plc::relaxed_load(TASK0), 0);
    put(p.IN_09, true);
    // The tick does not decide whether the program runs: every call scans.
    config_run__(0);
    EXPECT_EQ(plc::relaxed_load(TASK0), 1);
    EXPECT_EQ(plc::get(p.STATE), 0x2u);
    config_run__(0xFFFFFFFFu);
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
    put(p.IN_09, false);
    config_run__(7);
    EXPECT_EQ(plc::get(p.STATE), 0x1u);
}

TEST_F(Controller, ReinitialisationRestoresInitialValuesWithoutRetain) {
    put(p.IN_09, true);
    run();
    run();
    ASSERT_EQ(plc::get(p.STATE), 0x4u);
    plc::or_flags(p.MODE, plc::kTraced);
    config_init__();
    EXPECT_EQ(plc::relaxed_load(TASK0), 0);
    EXPECT_EQ(plc::get(p.MODE), 1);
    EXPECT_EQ(plc::get(p.STATE), 0x1u);
    EXPECT_FALSE(on(p.IN_09));
    EXPECT_EQ(plc::flags_of(p.MODE), plc::kTraced);
    plc::and_flags(p.MODE, 0);
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) EXPECT_EQ(entry_flags(p, i), 0) << "entry " << i;
}

TEST_F(Controller, Mode1ToMode2ThroughATimerAndBack) {
    put(p.IN_09, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x2u);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x4u);

    // Row 4 hands over to mode 2, whose search moves on to state 1 at once;
    // its output row starts TMR1 and TMR2.
    put(p.IN_10, true);
    run();
    ASSERT_EQ(plc::get(p.MODE), 2);
    ASSERT_EQ(plc::get(p.STATE), 0x2u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0343);
    EXPECT_TRUE(on(p.TMR1_START));
    EXPECT_TRUE(on(p.TMR2_START));
    EXPECT_EQ(plc::get(p.TMR1.TIMER_PHASE), 0);  // the timer sees it next scan

    const IEC_TIME started = now;
    run(1000);
    EXPECT_EQ(plc::get(p.TMR1.TIMER_PHASE), 1);
    EXPECT_EQ(plc::get(p.TMR1.START_STAMP), started);
    run(1100);
    EXPECT_FALSE(on(p.TMR1_DONE));
    EXPECT_EQ(plc::get(p.TMR1.ET), (IEC_TIME{1, 0}));
    EXPECT_EQ(plc::get(p.STATE), 0x2u);

    // More than 2 s after the start: Q rises after the packing, so the input
    // bit follows one scan later.
    run();
    EXPECT_TRUE(on(p.TMR1_DONE));
    EXPECT_TRUE(on(p.TMR2_DONE));
    EXPECT_EQ(plc::get(p.INPUT_WORD) & 0x00400000u, 0u);
    EXPECT_EQ(plc::get(p.STATE), 0x2u);
    run();
    EXPECT_NE(plc::get(p.INPUT_WORD) & 0x00400000u, 0u);
    EXPECT_EQ(plc::get(p.STATE), 0x2000u);  // row 2 wins over row 3
    EXPECT_FALSE(on(p.TMR1_START));
    EXPECT_FALSE(on(p.OUT_00));

    put(p.IN_20, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x2u);
    EXPECT_FALSE(on(p.TMR1_DONE));  // TMR1 saw its start cell FALSE
    put(p.IN_20, false);

    put(p.IN_01, true);
    put(p.IN_03, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x1857);

    put(p.IN_07, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x8u);
    EXPECT_TRUE(on(p.OUT_07));
    EXPECT_FALSE(on(p.TMR5_START));

    // State 3 with IN_10 FALSE hands back to mode 1, state 2, without a
    // composition in that scan.
    put(p.IN_10, false);
    run();
    EXPECT_EQ(plc::get(p.MODE), 1);
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x08D7);
    run();
    EXPECT_EQ(plc::get(p.MODE), 1);
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
}

TEST_F(Controller, Mode4EntryAndExit) {
    put(p.IN_09, true);
    run();
    run();
    ASSERT_EQ(plc::get(p.STATE), 0x4u);

    put(p.IN_11, true);
    run();
    ASSERT_EQ(plc::get(p.MODE), 4);
    EXPECT_EQ(plc::get(p.STATE), 0x2u);
    EXPECT_EQ(plc::get(p.IDX_ROW), 35);

    put(p.IN4_21, true);
    put(p.IN4_22, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
    EXPECT_TRUE(on(p.OUT_00));
    EXPECT_TRUE(on(p.OUT_01));

    put(p.IN4_28, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x8u);
    put(p.IN4_23, true);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x10u);
    EXPECT_TRUE(on(p.OUT_02));

    put(p.IN_00, false);
    put(p.IN_02, false);
    put(p.IN4_23, false);
    run();
    EXPECT_EQ(plc::get(p.STATE), 0x40u);
    EXPECT_FALSE(on(p.OUT_02));

    put(p.IN_11, false);
    run();
    EXPECT_EQ(plc::get(p.MODE), 1);
    EXPECT_EQ(plc::get(p.STATE), 0x4u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0043);
}

}  // namespace
}  // namespace app_test
