// The cases of align_tick that depend on the process's history: the state at
// load, which only a fresh process has, and a scan counter at the top of its
// range, after which the state can never again align a fast signal. They have a
// program of their own and run in the order written.
#include "fake_kernel.h"

namespace tick_align_test {
namespace {

constexpr int64_t ms = 1000000;

TEST(TickAlignAtLoad, AlignmentBeforeAnyCalibrationDoesNothing) {
    plc::kernel::wall_clock = fake_clock;
    plc::kernel::set_timer = fake_set_timer;
    const IEC_TIME t0{1700000000, 0};
    set_tick(5);
    for (int p : {0, 50, 100}) {
        fake_now = after(t0, p * ms);
        plc::store_value(__CURRENT_TIME, after(fake_now, -5 * ms));
        align_tick(p);
    }
    EXPECT_EQ(armings, Armings{});

    // Nor did those calls start a calibration: one pulse and one percentage
    // call 100 ms later measure exactly 100 ms.
    fake_now = after(t0, 200 * ms);
    align_tick(-1);
    fake_now = after(t0, 300 * ms);
    plc::store_value(__CURRENT_TIME, after(fake_now, -20 * ms));
    align_tick(0);
    EXPECT_EQ(armings, (Armings{{40 * ms, 60 * ms}}));

    plc::kernel::wall_clock = PLC_GetTime;
    plc::kernel::set_timer = PLC_SetTimer;
}

TEST_F(TickAlign, FastSignalStaysOffAfterTheTickCounterWrapsAt2To32) {
    set_tick(0xFFFFFFF0u);
    ASSERT_EQ(calibrate({0}, 20 * ms, 0, 0), (Armings{{60 * ms, 60 * ms}}));
    // After the wrap every counter value up to the last alignment's is held
    // back, those with the top bit set included.
    int64_t t = 20 * ms;
    for (uint32_t wrapped : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u}) {
        set_tick(wrapped);
        EXPECT_EQ(align_at(t += 20 * ms, 0, 0), Armings{}) << "__tick " << wrapped;
    }
    set_tick(0xFFFFFFF1u);
    EXPECT_EQ(align_at(t += 20 * ms, 0, 0), (Armings{{60 * ms, 60 * ms}}));
}

}  // namespace
}  // namespace tick_align_test
