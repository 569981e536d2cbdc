// align_tick against a hand-driven clock: the timer values it computes from the
// calibration, the phase and the percentage, and the cases where it must not
// touch the timer at all.
#include "fake_kernel.h"

namespace tick_align_test {
namespace {

constexpr int64_t ms = 1000000;

// One calibration and its first alignment, with the arming expected from it.
struct Row {
    const char *name;
    std::vector<int64_t> pulses;  // negative calls
    int64_t p_at;                 // the first call with a percentage
    int p;
    int64_t phase;
    Arming expected;
};

class WorkedValues : public TickAlign, public ::testing::WithParamInterface<Row> {};

TEST_P(WorkedValues, FirstAlignmentArmsTheTimer) {
    const Row &r = GetParam();
    set_tick(fresh_tick());
    for (int64_t t : r.pulses) {
        at(t);
        align_tick(-1);
    }
    EXPECT_EQ(align_at(r.p_at, r.p, r.phase), Armings{r.expected});
}

INSTANTIATE_TEST_SUITE_P(
    TickAlign, WorkedValues,
    ::testing::Values(
        // Tsync 100 ms, Nticks 2, FreqCorr 0: the period is the adjusted one.
        Row{"TwoBasePeriods", {0, 100 * ms}, 200 * ms, 0, 20 * ms, {40 * ms, 60 * ms}},
        // Tsync 52 ms, Nticks 1, FreqCorr 2 ms: the period is the tick period.
        Row{"OneBasePeriodAndABit", {0}, 52 * ms, 10, 7 * ms, {46800000, 52 * ms}},
        // Tsync 20 ms, Nticks 0, FreqCorr 10 ms: the tick period is 60 ms.
        Row{"FasterThanTheBase", {0}, 20 * ms, 50, 5 * ms, {50 * ms, 55 * ms}},
        // Tsync 25 ms divides the base exactly: the tick period is 75 ms, not 50.
        Row{"ExactDivisorOfTheBase", {0}, 25 * ms, 0, 1 * ms, {75 * ms, 76 * ms}},
        // Tsync 10 ms, a fifth of the base: again one Tsync above it, 60 ms.
        Row{"FifthOfTheBase", {0}, 10 * ms, 0, 0, {60 * ms, 60 * ms}},
        // Tsync equal to the base: Nticks 1, FreqCorr 0, the phase runs ahead
        // of the offset and the adjusted period shrinks.
        Row{"EqualToTheBase", {0}, 50 * ms, 20, 3 * ms, {40 * ms, 50 * ms}}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST_F(TickAlign, LaterCallsReuseTheCalibrationAndTruncateTowardZero) {
    ASSERT_EQ(calibrate({0, 100 * ms}, 200 * ms, 0, 20 * ms), (Armings{{40 * ms, 60 * ms}}));
    // Offset 45 ms; (0 + 5,000,001 - 45,000,000) / 2 truncates to -19,999,999,
    // where rounding down would give 30,000,000 and 24,999,999.
    EXPECT_EQ(align_at(250 * ms, 90, 5000001), (Armings{{25000000, 30000001}}));
}

TEST_F(TickAlign, CalibrationAveragesOverEveryInterval) {
    // Three intervals of 100, 101 and 99.000001 ms average to 100 ms (the
    // remainder of the division is dropped); with the phase 0 and p 0 the scans
    // keep the base period.
    EXPECT_EQ(calibrate({0, 100 * ms, 201 * ms}, 300000001, 0, 0), (Armings{{50 * ms, 50 * ms}}));
}

TEST_F(TickAlign, FastSignalAlignsOnlyOnTheFirstPulseOfEachScan) {
    const uint32_t tick = fresh_tick();
    set_tick(tick);
    ASSERT_EQ(calibrate({0}, 20 * ms, 50, 5 * ms), (Armings{{50 * ms, 55 * ms}}));
    // The next pulse comes within the same scan.
    EXPECT_EQ(align_at(40 * ms, 50, 25 * ms), Armings{});
    // After the next scan the first pulse re-arms: 60 + 2 - 10 ms.
    set_tick(tick + 1);
    EXPECT_EQ(align_at(60 * ms, 50, 2 * ms), (Armings{{50 * ms, 52 * ms}}));
    EXPECT_EQ(align_at(80 * ms, 50, 22 * ms), Armings{});
}

TEST_F(TickAlign, FastSignalStaysOffAfterTheTickCounterWraps) {
    // A counter wrapped by greatest_tick_count__ (or at 2^32) restarts below
    // the tick of the last alignment.
    const uint32_t tick = fresh_tick();
    set_tick(tick);
    ASSERT_EQ(calibrate({0}, 20 * ms, 0, 0).size(), 1u);
    for (uint32_t wrapped : {0u, 1u, tick - 1, tick}) {
        set_tick(wrapped);
        EXPECT_EQ(align_at(40 * ms, 0, 0), Armings{}) << "__tick " << wrapped;
    }
    set_tick(tick + 1);
    EXPECT_EQ(align_at(60 * ms, 0, 0), (Armings{{60 * ms, 60 * ms}}));
}

TEST_F(TickAlign, RecalibrationReplacesTheMeasuredPeriod) {
    ASSERT_EQ(calibrate({0}, 52 * ms, 10, 7 * ms), (Armings{{46800000, 52 * ms}}));
    // A negative call after the calibration starts a new one.
    EXPECT_EQ(calibrate({100 * ms, 200 * ms}, 300 * ms, 0, 20 * ms), (Armings{{40 * ms, 60 * ms}}));
}

// A calibration whose measured period is not positive arms nothing, even with
// an earlier calibration in force; the calibration starts again at that call,
// so the following call (one period later) measures one whole interval from it.
TEST_F(TickAlign, EmptyCalibrationStartsAgainAtTheEndingCall) {
    ASSERT_EQ(calibrate({0, 100 * ms}, 200 * ms, 0, 20 * ms), (Armings{{40 * ms, 60 * ms}}));
    // Ended within the same millisecond as the first pulse.
    EXPECT_EQ(calibrate({300 * ms}, 300 * ms, 0, 20 * ms), Armings{});
    EXPECT_EQ(align_at(352 * ms, 10, 7 * ms), (Armings{{46800000, 52 * ms}}));
}

TEST_F(TickAlign, CalibrationAcrossAClockStepBackStartsAgain) {
    ASSERT_EQ(calibrate({0}, 52 * ms, 10, 7 * ms), (Armings{{46800000, 52 * ms}}));
    EXPECT_EQ(calibrate({100 * ms, 200 * ms}, 95 * ms, 0, 20 * ms), Armings{});
    // Measured from the restart the period is 100 ms; neither the pulses before
    // the step nor the earlier 52 ms would give this arming.
    EXPECT_EQ(align_at(195 * ms, 0, 20 * ms), (Armings{{40 * ms, 60 * ms}}));
}

// Phases outside the 32-bit range arm nothing, even where the wrapped value
// would be an ordinary one; a phase just inside it still arms.
TEST_F(TickAlign, PhaseOutsideItsRangeArmsNothing) {
    ASSERT_EQ(calibrate({0, 100 * ms}, 200 * ms, 0, 0).size(), 1u);  // Nticks 2
    EXPECT_EQ(align_at(300 * ms, 0, 2147483647), Armings{});
    EXPECT_EQ(align_at(400 * ms, 0, 4294967296 + 20 * ms), Armings{});  // wraps to 20 ms
    EXPECT_EQ(align_at(500 * ms, 0, -2147483649), Armings{});
    // 50 ms + (2,147,483,646 / 2) less the phase.
    EXPECT_EQ(align_at(600 * ms, 0, 2147483646),
              (Armings{{50 * ms - 1073741823, 50 * ms + 1073741823}}));
}

TEST_F(TickAlign, OutOfRangePhaseDoesNotUseUpTheScansAlignment) {
    set_tick(fresh_tick());
    ASSERT_EQ(calibrate({0}, 20 * ms, 50, 5 * ms).size(), 1u);  // Nticks 0
    set_tick(fresh_tick());
    EXPECT_EQ(align_at(40 * ms, 50, 3000000000), Armings{});
    // The same scan's next pulse, with a sound phase, still aligns.
    EXPECT_EQ(align_at(60 * ms, 50, 5 * ms), (Armings{{50 * ms, 55 * ms}}));
}

TEST_F(TickAlign, ZeroBasePeriodCalibratesAtTheOneMillisecondDefault) {
    // Before startPLC a base period of 0 stands for 1 ms. Tsync 2.5 ms gives
    // Nticks 2 and FreqCorr 0.5 ms: scans every 1.25 ms.
    common_ticktime__ = 0;
    EXPECT_EQ(calibrate({0}, 2500000, 0, 0), (Armings{{1250000, 1250000}}));
    EXPECT_EQ(common_ticktime__, 0u);
}

}  // namespace
}  // namespace tick_align_test
