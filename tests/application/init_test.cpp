// PROGRAMZANDRIX_init__: initial values, the retained bit, forced cells and
// arrays, and the flags that initialisation must never clear.
#include <set>
#include <string>

#include "program_fixture.h"

namespace app_test {
namespace {

// Checks which values and flags initialisation writes and which it leaves alone. The fixture has
// already zeroed and initialised the record, so the first test only reads it, while the others
// plant flags or values and call PROGRAMZANDRIX_init__ again. Scalar and timer cells are reached
// through the debug list and the arrays through for_each_array, so both groups can be swept and
// their different treatment compared.
constexpr IEC_TIME kZero{0, 0};
constexpr IEC_TIME kTwoSeconds{2, 0};

void expect_timer_initialised(const TON &t, const char *name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(plc::get(t.EN), 1);
    EXPECT_EQ(plc::get(t.ENO), 1);
    EXPECT_EQ(plc::get(t.IN), 0);
    // PT starts at zero even though the presets are two seconds; the preset reaches the timer
    // during a scan.
    EXPECT_EQ(plc::get(t.PT), kZero);
    EXPECT_EQ(plc::get(t.Q), 0);
    EXPECT_EQ(plc::get(t.ET), kZero);
    EXPECT_EQ(plc::get(t.TIMER_PHASE), 0);
    EXPECT_EQ(plc::get(t.IN_MEMORY), 0);
    EXPECT_EQ(plc::get(t.SCAN_NOW), kZero);
    EXPECT_EQ(plc::get(t.START_STAMP), kZero);
}

TEST_F(ProgramTest, InitialValues) {
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(plc::get(p.INPUT_WORD), 0u);
    EXPECT_EQ(plc::get(p.OUTPUT_WORD), 0);
    EXPECT_EQ(plc::get(p.OUTPUT_REST), 0.0f);
    for (const auto *idx : {&p.IDX_WEIGHT, &p.IDX_PACK, &p.IDX_ROW, &p.IDX_OUT, &p.IDX_UNPACK})
        EXPECT_EQ(plc::get(*idx), 0);
    for (const auto *preset : {&p.TMR1_PRESET, &p.TMR2_PRESET, &p.TMR3_PRESET, &p.TMR4_PRESET, &p.TMR5_PRESET})
        EXPECT_EQ(plc::get(*preset), kTwoSeconds);

    // Of the program's own BOOL cells (debug entries 10 to 56) exactly these
    // four start TRUE.
    const std::set<const void *> initially_true = {&p.IN_00, &p.IN_02, &p.IN_04, &p.OUT_07};
    for (uint32_t i = 10; i <= 56; ++i) {
        // The loop reads one byte per entry, so a cell of another type in this range must stop the
        // test before its first byte is taken for a BOOL.
        ASSERT_EQ(dbgvardsc[i].type, 15u);
        // The debug pointer gives the value at the start of a cell, so its address can be looked
        // up among the cell addresses in the set.
        const bool expected = initially_true.count(entry_cell(p, i)) != 0;
        EXPECT_EQ(*entry_cell(p, i), expected ? 1 : 0) << "entry " << i;
    }

    expect_timer_initialised(p.TMR1, "TMR1");
    expect_timer_initialised(p.TMR2, "TMR2");
    expect_timer_initialised(p.TMR3, "TMR3");
    expect_timer_initialised(p.TMR4, "TMR4");
    expect_timer_initialised(p.TMR5, "TMR5");

    for_each_array(p, [](const char *name, const uint8_t *bytes, size_t size, uint8_t flags) {
        // A failed ASSERT leaves only this lambda, so the sweep goes on with the next array. The
        // tables are zero here because the scan loads them, not the initialisation.
        for (size_t b = 0; b < size; ++b) ASSERT_EQ(bytes[b], 0) << name << " byte " << b;
        EXPECT_EQ(flags, 0) << name;
    });
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) EXPECT_EQ(entry_flags(p, i), 0) << "entry " << i;
}

TEST_F(ProgramTest, RetainMarksEveryScalarAndTimerCellButNoArray) {
    // A flag planted beforehand shows both that arrays gain no retained bit and that their
    // existing flags are not overwritten.
    for_each_array(p, [](const char *, uint8_t *, size_t, uint8_t &flags) { flags = plc::kTraced; });
    PROGRAMZANDRIX_init__(&p, 1);
    // The 112 debug entries are exactly the scalar cells and the timers' cells.
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i)
        EXPECT_EQ(entry_flags(p, i), plc::kRetained) << "entry " << i;
    for_each_array(p, [](const char *name, uint8_t *, size_t, uint8_t flags) {
        EXPECT_EQ(flags, plc::kTraced) << name;
    });
    EXPECT_EQ(mode(), 1);
}

TEST_F(ProgramTest, InitialisationWithoutRetainClearsNoFlag) {
    // With all three bits planted, clearing any one of them would show. The second argument 0
    // means no retained bit is added, not that one is removed.
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i)
        entry_flags(p, i) = plc::kTraced | plc::kForced | plc::kRetained;
    for_each_array(p, [](const char *, uint8_t *, size_t, uint8_t &flags) { flags = plc::kRetained; });
    PROGRAMZANDRIX_init__(&p, 0);
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i)
        EXPECT_EQ(entry_flags(p, i), plc::kTraced | plc::kForced | plc::kRetained) << "entry " << i;
    for_each_array(p, [](const char *name, uint8_t *, size_t, uint8_t flags) {
        EXPECT_EQ(flags, plc::kRetained) << name;
    });
}

TEST_F(ProgramTest, ForcedScalarsTakeInitialValuesAndForcedArraysKeepTheirs) {
    // The forced scalars all differ from their initial values, so the expectations below can tell
    // an overwritten cell from a kept one. Only the value is replaced; the forced bit stays.
    force(p.MODE, IEC_BYTE{9});
    force(p.TMR3_PRESET, IEC_TIME{7, 0});
    force(p.TMR2.Q, IEC_BOOL{1});
    force(p.IN_00, IEC_BOOL{0});
    plc::store_value(p.INPUT_BITS.value[4], IEC_BOOL{1});
    force(p.INPUT_BITS);
    // Serves as the counterpart to INPUT_BITS: without the forced bit the planted element must go
    // back to 0.
    plc::store_value(p.MODE2_NEXT_STATE.value[0], IEC_DWORD{0x1234});  // not forced

    PROGRAMZANDRIX_init__(&p, 0);
    EXPECT_EQ(mode(), 1);
    EXPECT_TRUE(plc::is_forced(p.MODE));
    EXPECT_EQ(plc::get(p.TMR3_PRESET), kTwoSeconds);
    EXPECT_TRUE(plc::is_forced(p.TMR3_PRESET));
    EXPECT_EQ(plc::get(p.TMR2.Q), 0);
    EXPECT_TRUE(plc::is_forced(p.TMR2.Q));
    EXPECT_TRUE(on(p.IN_00));
    EXPECT_EQ(plc::get(p.INPUT_BITS, 4), 1);
    EXPECT_TRUE(plc::is_forced(p.INPUT_BITS));
    EXPECT_EQ(plc::get(p.MODE2_NEXT_STATE, 0), 0u);
}

}  // namespace
}  // namespace app_test
