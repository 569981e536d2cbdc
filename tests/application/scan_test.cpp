// One controller scan: the weight and table loads, input gathering and
// packing, the transitions and mode switches of the tables, the reset, the
// output composition and the unpacking into the output cells.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "application/real_conversion.h"
#include "program_fixture.h"

namespace app_test {
namespace {

// Follows a controller scan from packed inputs to output cells, after first checking the REAL to
// DWORD conversion on its own. The scan tests plant a mode, a state, inputs or an old output word,
// run a scan and compare the record. They rely on the scan's order: inputs are packed, a row
// search may move the state or switch the mode, output rows then change the output word, and the
// word is unpacked into the cells. Inputs and outputs persist between scans, which the multi-scan
// tests use.
TEST(RealToDword, RoundsHalfToEvenAndKeepsTheLow32Bits) {
    // Ties go to the even neighbour, so 0.5 gives 0 while 1.5 and 2.5 both give 2. 2^32 + 512 is
    // the next float above 2^32 and keeps only 512. Negative values, NaN and infinity give 0.
    const std::pair<float, IEC_DWORD> cases[] = {
        {0.0f, 0},
        {1.0f, 1},
        {0.49f, 0},
        {0.5f, 0},
        {1.5f, 2},
        {2.5f, 2},
        {3.5f, 4},
        {2.51f, 3},
        {-1.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {2147483648.0f, 0x80000000u},
        {4294967296.0f + 512.0f, 512},
        {1e30f, 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto &[x, expected] : cases) EXPECT_EQ(plc::app::real_to_dword(x), expected) << x;
}

TEST_F(ProgramTest, FirstScanAfterInitialisation) {
    scan();
    // IN_00, IN_02 and IN_04 start TRUE: 1 + 4 + 16 = 0x15.
    EXPECT_EQ(plc::get(p.INPUT_WORD), 0x15u);
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0);
    EXPECT_EQ(plc::get(p.OUTPUT_REST), 0.0f);
    // OUT_07 starts TRUE, so its FALSE here comes from unpacking the zero output word over it.
    for (const auto *out : {&p.OUT_00, &p.OUT_01, &p.OUT_02, &p.OUT_03, &p.OUT_04, &p.OUT_05, &p.OUT_06,
                            &p.OUT_07, &p.TMR1_START, &p.TMR2_START, &p.TMR3_START, &p.TMR4_START,
                            &p.TMR5_START})
        EXPECT_FALSE(on(*out));
    // Ascending loops leave their index one past the end: 33 after 32 bits, and 8 after the seven
    // output rows of mode 1.
    EXPECT_EQ(plc::get(p.IDX_WEIGHT), 33);
    EXPECT_EQ(plc::get(p.IDX_PACK), 33);
    EXPECT_EQ(plc::get(p.IDX_ROW), 10);
    EXPECT_EQ(plc::get(p.IDX_OUT), 8);
    EXPECT_EQ(plc::get(p.IDX_UNPACK), 0);

    // The shift is done on an unsigned 32-bit value, so bit 31 is well defined.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(plc::get(p.BIT_WEIGHT, i), IEC_DWORD{1} << i) << i;

    // Spot checks of the loaded tables: first and last rows of each.
    EXPECT_EQ(plc::get(p.MODE1_IN_MASK, 0), 0x00000200u);
    EXPECT_EQ(plc::get(p.MODE1_REQ_STATE, 9), 0x40);
    EXPECT_EQ(plc::get(p.MODE1_NEXT_STATE, 9), 0x04);
    EXPECT_EQ(plc::get(p.MODE1_OUT_MASK, 3), 0x007F);
    EXPECT_EQ(plc::get(p.MODE1_OUT_VALUE, 3), 0x0003);
    EXPECT_EQ(plc::get(p.MODE2_IN_MASK, 4), 0x0000800Au);
    // Row 5 tests bits 1, 3 and 15 (mask 0x800A) and wants 0x000A, that is IN_01 and IN_03 TRUE
    // and IN_15 FALSE.
    EXPECT_EQ(plc::get(p.MODE2_IN_VALUE, 4), 0x0000000Au);
    // Bit 30 is the mode 2 state that hands back to mode 1; in mode 4 the same role falls to bit
    // 21, 0x00200000.
    EXPECT_EQ(plc::get(p.MODE2_NEXT_STATE, 9), 0x40000000u);
    EXPECT_EQ(plc::get(p.MODE2_REQ_STATE, 55), 0x20000000u);
    EXPECT_EQ(plc::get(p.MODE2_NEXT_STATE, 55), 0x00001000u);
    EXPECT_EQ(plc::get(p.MODE2_OUT_MASK, 2), 0x1B14);
    EXPECT_EQ(plc::get(p.MODE2_OUT_VALUE, 29), 0x0008);
    EXPECT_EQ(plc::get(p.MODE4_IN_MASK, 0), 0x00054010u);
    EXPECT_EQ(plc::get(p.MODE4_NEXT_STATE, 9), 0x00200000u);
    EXPECT_EQ(plc::get(p.MODE4_REQ_STATE, 34), 0x00100000u);
    EXPECT_EQ(plc::get(p.MODE4_OUT_MASK, 21), 0x0000);
    EXPECT_EQ(plc::get(p.MODE4_OUT_VALUE, 14), 0x0040);
}

// The scan's decisions, each from a mode, a state and inputs.
struct TransitionCase {
    const char *name;
    IEC_BYTE mode;
    IEC_DWORD state;
    // Applied over the initial values, so cells not listed keep theirs; OUT_07, for one, is TRUE
    // unless a case changes it.
    std::vector<std::pair<BoolCell, bool>> cells;
    IEC_BYTE expected_mode;
    IEC_DWORD expected_state;
};

TEST_F(ProgramTest, TransitionsAndModeSwitches) {
    // The first matching row wins, and a row matches when all its required state bits are set, so
    // 0x5 satisfies a row that needs 0x4. Entering mode 2 or 4 runs that mode's search in the same
    // scan. Handing back does not rerun mode 1: state 2 stays 0x4, although mode 1 without further
    // inputs would move it to 0x1.
    const std::vector<TransitionCase> cases = {
        {"mode 1, state 0 to 1", 1, 0x1, {{&PROGRAMZANDRIX::IN_09, true}}, 1, 0x2},
        {"mode 1, row 3 before row 6", 1, 0x4, {{&PROGRAMZANDRIX::IN_12, true}}, 1, 0x10},
        {"mode 1, row 6 alone", 1, 0x4, {}, 1, 0x1},
        {"mode 1, required state is a subset", 1, 0x5, {{&PROGRAMZANDRIX::IN_12, true}}, 1, 0x10},
        {"mode 1, row 4 enters mode 2 and its search runs",
         // clang-format off
         1, 0x4, {{&PROGRAMZANDRIX::IN_09, true}, {&PROGRAMZANDRIX::IN_10, true}, {&PROGRAMZANDRIX::IN_11, true}},
         2, 0x2},
        {"mode 1, row 3 beats rows 4 and 5",
         1, 0x4, {{&PROGRAMZANDRIX::IN_09, true}, {&PROGRAMZANDRIX::IN_10, true}, {&PROGRAMZANDRIX::IN_11, true},
                  {&PROGRAMZANDRIX::IN_12, true}},
         1, 0x10},
        {"mode 1, row 5 enters mode 4 and its search runs",
         1, 0x4, {{&PROGRAMZANDRIX::IN_09, true}, {&PROGRAMZANDRIX::IN_11, true}}, 4, 0x2},
        {"mode 1 enters mode 4, whose search finds nothing",
         1, 0x4, {{&PROGRAMZANDRIX::IN_09, true}, {&PROGRAMZANDRIX::IN_11, true}, {&PROGRAMZANDRIX::IN_14, true}},
         4, 0x1},
        {"mode 2, row 2 wins over row 5",
         2, 0x2, {{&PROGRAMZANDRIX::TMR1_DONE, true}, {&PROGRAMZANDRIX::IN_01, true},
                  {&PROGRAMZANDRIX::IN_03, true}},
         2, 0x2000},
        // clang-format on
        {"mode 2, row 5", 2, 0x2, {{&PROGRAMZANDRIX::IN_01, true}, {&PROGRAMZANDRIX::IN_03, true}}, 2, 0x4},
        {"mode 2, OUT_07 as input bit 21", 2, 0x4, {{&PROGRAMZANDRIX::OUT_07, true}}, 2, 0x8},
        {"mode 2, TMR5_DONE as input bit 26", 2, 0x4, {{&PROGRAMZANDRIX::TMR5_DONE, true}}, 2, 0x10000},
        {"mode 2, state 3 hands back to mode 1", 2, 0x8, {{&PROGRAMZANDRIX::IN_10, false}}, 1, 0x4},
        {"mode 2, last row", 2, 0x20000000, {{&PROGRAMZANDRIX::IN_20, true}}, 2, 0x1000},
        {"mode 4, row 5 before row 6",
         // clang-format off
         4, 0x10, {{&PROGRAMZANDRIX::IN_00, true}, {&PROGRAMZANDRIX::IN_02, true},
                   {&PROGRAMZANDRIX::IN4_23, true}},
         4, 0x8000},
        // clang-format on
        {"mode 4, IN4_28 as input bit 28", 4, 0x4, {{&PROGRAMZANDRIX::IN4_28, true}}, 4, 0x8},
        {"mode 4, row 10 wins and hands back to mode 1",
         // clang-format off
         4, 0x40, {{&PROGRAMZANDRIX::IN_11, false}, {&PROGRAMZANDRIX::IN4_23, true}}, 1, 0x4},
        {"mode 4, row 12", 4, 0x40, {{&PROGRAMZANDRIX::IN_11, true}, {&PROGRAMZANDRIX::IN4_23, true},
                                     {&PROGRAMZANDRIX::IN4_21, true}}, 4, 0x10},
        // clang-format on
        {"state 0 moves nowhere", 1, 0x0, {{&PROGRAMZANDRIX::IN_09, true}}, 1, 0x0},
        {"mode 3 runs no block", 3, 0x1, {{&PROGRAMZANDRIX::IN_09, true}}, 3, 0x1},
    };
    for (const TransitionCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Must follow SetUp, which would otherwise put mode 1 and state 0 back.
        at(c.mode, c.state);
        for (const auto &[cell, value] : c.cells) put(p.*cell, value);
        scan();
        EXPECT_EQ(mode(), c.expected_mode);
        EXPECT_EQ(state(), c.expected_state);
    }
}

TEST_F(ProgramTest, OutputsFollowTheNewStateInTheSameScan) {
    put(p.IN_09, true);
    plc::store_value(p.OUTPUT_WORD.value, IEC_WORD{0x003C});
    scan();
    EXPECT_EQ(state(), 0x2u);
    // State 1 clears the planted bits 2 to 5 and sets bit 6. Composing before the search would
    // still have used the rows of state 0.
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0040);
    EXPECT_TRUE(on(p.OUT_06));
    for (const auto *out : {&p.OUT_02, &p.OUT_03, &p.OUT_04, &p.OUT_05}) EXPECT_FALSE(on(*out));
}

TEST_F(ProgramTest, Mode2State2OutputRowKeepsUnmaskedBits) {
    at(2, 0x4);
    // OUT_07 is also input bit 21 in mode 2. Left at its initial TRUE it would carry state 2 on to
    // state 3.
    put(p.OUT_07, false);
    plc::store_value(p.OUTPUT_WORD.value, IEC_WORD{0x0109});  // OUT_00, OUT_03, TMR1_START
    scan();
    ASSERT_EQ(state(), 0x4u);
    // The row's mask is 0x1B14. From 0x0109 the bits outside it leave 0x0009, and the row's value
    // 0x1814 makes 0x181D; bit 8, TMR1_START, lies inside the mask and is cleared.
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x181D);
    EXPECT_TRUE(on(p.OUT_00));
    EXPECT_TRUE(on(p.OUT_03));
    EXPECT_TRUE(on(p.OUT_02));
    EXPECT_TRUE(on(p.OUT_04));
    EXPECT_TRUE(on(p.TMR3_START));
    EXPECT_TRUE(on(p.TMR5_START));
    EXPECT_FALSE(on(p.TMR1_START));
    EXPECT_FALSE(on(p.TMR2_START));
    EXPECT_FALSE(on(p.OUT_01));
}

TEST_F(ProgramTest, LaterOutputRowsOverrideEarlierOnes) {
    // State bits 1 and 3 together (held by forcing STATE): row 2 switches
    // OUT_06 on, then row 4 switches it off again and sets OUT_00 and OUT_01.
    // Bits outside both masks keep their value.
    force(p.STATE, IEC_DWORD{0x2 | 0x8});
    plc::store_value(p.OUTPUT_WORD.value, IEC_WORD{0x0F80});
    scan();
    // Row 2 makes 0x0FC0 of the planted word. Row 4, with mask 0x007F and value 0x0003, then
    // clears the low seven bits and sets two, giving 0x0F83.
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0F83);
    EXPECT_FALSE(on(p.OUT_06));
    EXPECT_TRUE(on(p.OUT_00));
    EXPECT_TRUE(on(p.OUT_01));
}

TEST_F(ProgramTest, HandBackKeepsThePreviousOutputWord) {
    at(2, 0x8);
    put(p.IN_10, false);
    plc::store_value(p.OUTPUT_WORD.value, IEC_WORD{0x0123});
    scan();
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(state(), 0x4u);
    // Neither mode's output rows touch the word in the scan that hands back, so 0x0123 (bits 0, 1,
    // 5 and 8) goes straight to the cells.
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0123);
    EXPECT_TRUE(on(p.OUT_00));
    EXPECT_TRUE(on(p.OUT_01));
    EXPECT_TRUE(on(p.OUT_05));
    EXPECT_TRUE(on(p.TMR1_START));
}

TEST_F(ProgramTest, ResetForcesMode1State3) {
    at(4, 0x80);
    plc::store_value(p.OUTPUT_WORD.value, IEC_WORD{0x1FFF});
    put(p.IN_13, true);
    scan();
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(state(), 0x8u);
    // The reset clears the word before row 4 of mode 1 adds 0x0003. That row masks only bits 0 to
    // 6, so without the clearing higher bits of 0x1FFF would remain.
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0x0003);
    EXPECT_TRUE(on(p.OUT_00));
    EXPECT_TRUE(on(p.OUT_01));
    for (const auto *out : {&p.OUT_02, &p.OUT_03, &p.OUT_04, &p.OUT_05, &p.OUT_06, &p.OUT_07, &p.TMR1_START,
                            &p.TMR2_START, &p.TMR3_START, &p.TMR4_START, &p.TMR5_START})
        EXPECT_FALSE(on(*out));

    scan();
    EXPECT_EQ(state(), 0x8u);  // held while IN_13 is TRUE
    put(p.IN_13, false);
    scan();
    EXPECT_EQ(mode(), 1);
    // State 3 moves to state 2 and stops there, since a search ends at its first match; the move
    // on to state 0 would take another scan.
    EXPECT_EQ(state(), 0x4u);
}

TEST_F(ProgramTest, InputBitsBeyond21KeepWhatAnotherModeLeft) {
    at(4, 0x1);
    put(p.IN_14, true);  // keeps mode 4 in state 0
    put(p.IN4_28, true);
    put(p.IN4_21, true);
    scan();
    // Mode 4 supplies bits 21 and 28 from IN4_21 and IN4_28. The rest of the test depends on both
    // being set.
    ASSERT_EQ(plc::get(p.INPUT_WORD) & 0x10200000u, 0x10200000u);

    at(1, 0x1);
    put(p.IN4_28, false);
    put(p.IN4_21, false);
    scan();
    // Mode 1 has no cells for these bits, so the gathered elements keep their old values although
    // both source cells are now FALSE.
    EXPECT_EQ(plc::get(p.INPUT_WORD) & 0x10200000u, 0x10200000u);

    // Mode 2 rewrites bits 21 to 26 from its own cells and leaves 27 and 28.
    at(2, 0x1);
    put(p.OUT_07, false);
    scan();
    // The mask covers bits 21 to 28. Bit 21 now follows OUT_07, which is FALSE, while bit 28 is
    // still the one left by mode 4.
    EXPECT_EQ(plc::get(p.INPUT_WORD) & 0x1FE00000u, 0x10000000u);
}

TEST_F(ProgramTest, MixedInputBytesPackByValue) {
    // An input cell holding a byte other than 0 or 1 (only by forcing)
    // contributes its value times the bit weight, as the packing multiplies.
    plc::store_value(p.IN_01.value, IEC_BOOL{2});
    scan();
    // IN_01 holds 2 and its weight is 2, which gives 0x4, the bit IN_02 already supplies. The
    // parts are combined by OR, so the word stays 0x15; adding them would give 0x19.
    EXPECT_EQ(plc::get(p.INPUT_WORD), 0x15u | 0x4u);
}

}  // namespace
}  // namespace app_test
