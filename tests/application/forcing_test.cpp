// What forcing a cell does to the controller scan, and a forced row index,
// which must neither hang the search nor read outside the tables.
#include <functional>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace app_test {
namespace {

// Runs whole controller scans with chosen cells forced and checks what the record holds
// afterwards. The two table-driven tests rebuild the fixture's record for each case, apply the
// case, run one scan and compare; the last test keeps its record for a second scan. force() on a
// scalar stores the value and then sets the flag, while force() on an array sets only the flag, so
// array cases plant their elements through store_value. A forced cell refuses the scan's writes
// but is still read, so most expectations follow the forced value into later steps.
struct ForcingCase {
    std::string name;
    // Receives a freshly initialised record: mode 1, state 0, with IN_00, IN_02, IN_04 and OUT_07
    // already TRUE. Whatever the lambda leaves alone keeps those values.
    std::function<void(PROGRAMZANDRIX &)> arrange;
    std::function<void(PROGRAMZANDRIX &)> check;
};

TEST_F(ProgramTest, ForcedCells) {
    // STATE holds one bit per state, so state n reads as 1 << n: 0x1 is state 0, 0x8 is state 3
    // and 0x20 is state 5.
    const std::vector<ForcingCase> cases = {
        {"INPUT_WORD is neither cleared nor packed, and the search uses it",
         [](PROGRAMZANDRIX &q) { force(q.INPUT_WORD, IEC_DWORD{0x200}); },  // IN_09 as if TRUE
         [](PROGRAMZANDRIX &q) {
             // Packing the cells would have given 0x15 from the three inputs that start TRUE.
             // 0x200 is bit 9 alone, which carries state 0 to state 1.
             EXPECT_EQ(plc::get(q.INPUT_WORD), 0x200u);
             EXPECT_EQ(plc::get(q.STATE), 0x2u);
             EXPECT_EQ(plc::get(q.IDX_PACK), 33);
         }},
        {"STATE: the match is found but not stored",
         [](PROGRAMZANDRIX &q) {
             force(q.STATE, IEC_DWORD{0x1});
             put(q.IN_09, true);
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.STATE), 0x1u);
             // The mode 1 search leaves the index at its row count of 10 after a match as well as
             // after a search without one.
             EXPECT_EQ(plc::get(q.IDX_ROW), 10);
         }},
        {"STATE: the reset leaves it",
         [](PROGRAMZANDRIX &q) {
             plc::store_value(q.MODE.value, IEC_BYTE{2});
             force(q.STATE, IEC_DWORD{0x4});
             put(q.IN_13, true);
         },
         [](PROGRAMZANDRIX &q) {
             // The reset writes MODE and STATE separately, so MODE returns to 1 although state 3
             // (0x8) cannot be stored.
             EXPECT_EQ(plc::get(q.MODE), 1);
             EXPECT_EQ(plc::get(q.STATE), 0x4u);
         }},
        {"STATE: the hand-over compares the forced value",
         [](PROGRAMZANDRIX &q) { force(q.STATE, IEC_DWORD{0x20}); },
         [](PROGRAMZANDRIX &q) {
             // With these inputs row 9 would take state 5 back to 0x4. That store is refused, so
             // the hand-over still reads 0x20 and switches to mode 2.
             EXPECT_EQ(plc::get(q.MODE), 2);
             EXPECT_EQ(plc::get(q.STATE), 0x20u);
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0300);  // mode 2, state bit 5
         }},
        {"MODE: the switch keeps it while STATE still moves",
         [](PROGRAMZANDRIX &q) {
             force(q.MODE, IEC_BYTE{1});
             plc::store_value(q.STATE.value, IEC_DWORD{0x4});
             put(q.IN_10, true);
         },
         [](PROGRAMZANDRIX &q) {
             // IN_10 in state 2 asks for the hand-over to mode 2. The MODE write is refused, while
             // the STATE write restarts the state at 0x1.
             EXPECT_EQ(plc::get(q.MODE), 1);
             EXPECT_EQ(plc::get(q.STATE), 0x1u);
             EXPECT_EQ(plc::get(q.IDX_ROW), 10);  // no mode 2 search ran
             EXPECT_EQ(plc::get(q.IDX_OUT), 8);   // mode 1 composed
         }},
        {"MODE: the reset keeps it and still sets state 3",
         [](PROGRAMZANDRIX &q) {
             force(q.MODE, IEC_BYTE{4});
             plc::store_value(q.OUTPUT_WORD.value, IEC_WORD{0x00FF});
             put(q.IN_13, true);
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.MODE), 4);
             EXPECT_EQ(plc::get(q.STATE), 0x8u);
             // The reset clears the planted 0x00FF before the output rows run, and mode 4 adds no
             // bit for state 3.
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0);
             EXPECT_EQ(plc::get(q.IDX_OUT), 23);  // mode 4 composed
         }},
        {"MODE forced to 3: no block, but the output word is still unpacked",
         [](PROGRAMZANDRIX &q) {
             force(q.MODE, IEC_BYTE{3});
             plc::store_value(q.OUTPUT_WORD.value, IEC_WORD{0x0041});
             put(q.IN_09, true);
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.STATE), 0x1u);
             // Mode 3 has neither a search nor output rows, so the planted word reaches the
             // unpacking unchanged; 0x0041 is bits 0 and 6.
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0041);
             EXPECT_TRUE(on(q.OUT_00));
             EXPECT_TRUE(on(q.OUT_06));
             EXPECT_FALSE(on(q.OUT_07));
             EXPECT_EQ(plc::get(q.IDX_ROW), 0);  // no search ran
         }},
        {"OUTPUT_WORD is neither composed nor cleared by the reset",
         [](PROGRAMZANDRIX &q) {
             force(q.OUTPUT_WORD, IEC_WORD{0x0041});
             put(q.IN_13, true);
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.STATE), 0x8u);
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0041);
             EXPECT_TRUE(on(q.OUT_00));
             // State 3 in mode 1 normally gives 0x0003, OUT_00 and OUT_01. OUT_01 FALSE beside
             // OUT_06 TRUE shows that the cells follow the forced word instead.
             EXPECT_FALSE(on(q.OUT_01));
             EXPECT_TRUE(on(q.OUT_06));
         }},
        {"OUTPUT_WORD above bit 12 does not unpack bit for bit",
         [](PROGRAMZANDRIX &q) { force(q.OUTPUT_WORD, IEC_WORD{0x2000}); },
         [](PROGRAMZANDRIX &q) {
             // Unpacking subtracts weights from the highest down, 4096 to 1, wherever the rest is
             // large enough. 0x2000 is 8192, which covers all 13 weights (8191 in sum) and leaves
             // 1.
             for (size_t i = 0; i < 13; ++i) EXPECT_EQ(plc::get(q.OUTPUT_BITS, i), 1) << "element " << i + 1;
             EXPECT_EQ(plc::get(q.OUTPUT_REST), 1.0f);
         }},
        {"OUTPUT_REST is not loaded and never reduced",
         [](PROGRAMZANDRIX &q) {
             force(q.OUTPUT_REST, IEC_REAL{5.0f});
             plc::store_value(q.OUTPUT_WORD.value, IEC_WORD{0x1FF8});
         },
         [](PROGRAMZANDRIX &q) {
             // Every comparison sees the same 5.0, so only the weights 1, 2 and 4 fit and the
             // first three elements become 1. The planted 0x1FF8 has the opposite pattern, bits 3
             // to 12.
             for (size_t i = 0; i < 13; ++i)
                 EXPECT_EQ(plc::get(q.OUTPUT_BITS, i), i < 3 ? 1 : 0) << "element " << i + 1;
             EXPECT_EQ(plc::get(q.OUTPUT_REST), 5.0f);
             EXPECT_TRUE(on(q.OUT_02));
             EXPECT_FALSE(on(q.OUT_03));
         }},
        {"an output cell keeps its forced value",
         [](PROGRAMZANDRIX &q) {
             force(q.OUT_06, IEC_BOOL{0});
             force(q.OUT_02, IEC_BOOL{1});
             put(q.IN_09, true);
         },
         [](PROGRAMZANDRIX &q) {
             // State 1 composes bit 6 only. Both forced cells therefore disagree with the word,
             // one in each direction, and neither may change.
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0040);
             EXPECT_FALSE(on(q.OUT_06));
             EXPECT_TRUE(on(q.OUT_02));
         }},
        {"a forced done cell is read as an input and kept",
         [](PROGRAMZANDRIX &q) {
             plc::store_value(q.MODE.value, IEC_BYTE{2});
             plc::store_value(q.STATE.value, IEC_DWORD{0x2});
             force(q.TMR1_DONE, IEC_BOOL{1});
         },
         [](PROGRAMZANDRIX &q) {
             // TMR1_DONE feeds input bit 22 in mode 2, where it carries state 1 to state 13. The
             // timer itself has not elapsed, so its FALSE Q must not overwrite the forced cell.
             EXPECT_EQ(plc::get(q.STATE), 0x2000u);
             EXPECT_TRUE(on(q.TMR1_DONE));
             EXPECT_FALSE(on(q.TMR1.Q));
         }},
        {"a forced start cell drives its timer",
         [](PROGRAMZANDRIX &q) { force(q.TMR4_START, IEC_BOOL{1}); },
         [](PROGRAMZANDRIX &q) {
             EXPECT_TRUE(on(q.TMR4_START));
             EXPECT_TRUE(on(q.TMR4.IN));
             EXPECT_EQ(plc::get(q.TMR4.TIMER_PHASE), 1);
             // Output bits 10 and 11 belong to TMR4 and TMR3 in that order, so an idle TMR3 shows
             // that the start cell reached the timer of its own number.
             EXPECT_EQ(plc::get(q.TMR3.TIMER_PHASE), 0);
         }},
        {"a forced IN and PT of a timer",
         [](PROGRAMZANDRIX &q) {
             force(q.TMR2.IN, IEC_BOOL{1});
             force(q.TMR2.PT, IEC_TIME{0, 0});
             // Phase 1 with IN_MEMORY set places the timer in the middle of a run, so no rising
             // edge is needed in this scan. Unforced, IN would take the FALSE start cell and PT
             // the two-second preset.
             plc::store_value(q.TMR2.TIMER_PHASE.value, IEC_SINT{1});
             plc::store_value(q.TMR2.IN_MEMORY.value, IEC_BOOL{1});
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_TRUE(on(q.TMR2.IN));
             EXPECT_EQ(plc::get(q.TMR2.PT), (IEC_TIME{0, 0}));
             EXPECT_TRUE(on(q.TMR2.Q));
             EXPECT_TRUE(on(q.TMR2_DONE));
         }},
        {"the four loop indices are overwritten",
         [](PROGRAMZANDRIX &q) {
             force(q.IDX_WEIGHT, IEC_INT{-7});
             force(q.IDX_PACK, IEC_INT{5});
             force(q.IDX_OUT, IEC_INT{99});
             force(q.IDX_UNPACK, IEC_INT{3});
         },
         [](PROGRAMZANDRIX &q) {
             // Unlike IDX_ROW, these four cells take the loop's values despite the forced bit,
             // which stays set. The ascending loops end one past their last element, and the
             // unpacking loop counts down to 0.
             EXPECT_EQ(plc::get(q.IDX_WEIGHT), 33);
             EXPECT_EQ(plc::get(q.IDX_PACK), 33);
             EXPECT_EQ(plc::get(q.IDX_OUT), 8);
             EXPECT_EQ(plc::get(q.IDX_UNPACK), 0);
             EXPECT_TRUE(plc::is_forced(q.IDX_WEIGHT));
             // All 32 bits were packed from the first one on, even though IDX_PACK was forced to 5
             // beforehand.
             EXPECT_EQ(plc::get(q.INPUT_WORD), 0x15u);
         }},
        {"a forced INPUT_BITS array is not gathered",
         [](PROGRAMZANDRIX &q) {
             force(q.INPUT_BITS);
             plc::store_value(q.INPUT_BITS.value[9], IEC_BOOL{1});
         },
         [](PROGRAMZANDRIX &q) {
             // The inputs that start TRUE are missing from the word because their cells were not
             // copied into the array. Element 9 alone gives 0x200.
             EXPECT_EQ(plc::get(q.INPUT_WORD), 0x200u);
             EXPECT_EQ(plc::get(q.STATE), 0x2u);
         }},
        // BIT_WEIGHT and OUTPUT_BITS are written element by element, so each
        // of those writes must consult the array's forced bit on its own.
        {"a forced BIT_WEIGHT array is not refilled, and the output rows use it",
         [](PROGRAMZANDRIX &q) {
             force(q.BIT_WEIGHT);
             plc::store_value(q.BIT_WEIGHT.value[3], IEC_DWORD{0x1});  // mode 1 row 4 now applies in state 0
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.BIT_WEIGHT, 3), 0x1u);
             EXPECT_EQ(plc::get(q.BIT_WEIGHT, 0), 0u);
             EXPECT_EQ(plc::get(q.BIT_WEIGHT, 31), 0u);
             EXPECT_EQ(plc::get(q.IDX_WEIGHT), 33);  // the loop still ran
             // Row 4 applies through its forced weight, and every row whose
             // weight is still 0 applies in any state: rows 2, 6 and 7.
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0043);
             EXPECT_TRUE(on(q.OUT_00));
             EXPECT_TRUE(on(q.OUT_01));
             // Row 2 switches OUT_06 on and row 4, with mask 0x007F, switches it off. The bit is
             // TRUE at the end because a later row of weight 0 sets it again.
             EXPECT_TRUE(on(q.OUT_06));
         }},
        {"a forced OUTPUT_BITS array is not unpacked into, and drives the output cells",
         [](PROGRAMZANDRIX &q) {
             force(q.OUTPUT_BITS);
             plc::store_value(q.OUTPUT_BITS.value[0], IEC_BOOL{1});
             // Element 8 stands for output bit 8, TMR1_START, so the forced array also reaches a
             // timer's start cell.
             plc::store_value(q.OUTPUT_BITS.value[8], IEC_BOOL{1});
             put(q.IN_09, true);  // state 1: the output word becomes 16#0040
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.OUTPUT_WORD), 0x0040);
             EXPECT_EQ(plc::get(q.OUTPUT_REST), 0.0f);  // the rest is still reduced
             EXPECT_EQ(plc::get(q.IDX_UNPACK), 0);
             EXPECT_EQ(plc::get(q.OUTPUT_BITS, 6), 0);
             EXPECT_TRUE(on(q.OUT_00));
             EXPECT_FALSE(on(q.OUT_06));
             EXPECT_TRUE(on(q.TMR1_START));
         }},
        {"a forced table array keeps its contents",
         [](PROGRAMZANDRIX &q) {
             force(q.MODE1_NEXT_STATE);
             // The real entry leads to state 1. Planting state 3 (0x08) makes the forced content
             // visible in STATE, and it is not a state that hands over to another mode.
             plc::store_value(q.MODE1_NEXT_STATE.value[0], IEC_BYTE{0x08});
             put(q.IN_09, true);
         },
         [](PROGRAMZANDRIX &q) {
             EXPECT_EQ(plc::get(q.STATE), 0x8u);
             EXPECT_EQ(plc::get(q.MODE1_NEXT_STATE, 1), 0);  // never loaded
             // The neighbouring table is not forced and is loaded as usual, so the forced bit
             // holds back one array and not the whole load.
             EXPECT_EQ(plc::get(q.MODE1_IN_MASK, 1), 0x00054010u);
         }},
    };
    for (const ForcingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per case. Its memset is what removes the
        // previous case's forced bits, because initialisation leaves flags as they are.
        SetUp();
        c.arrange(p);
        scan();
        c.check(p);
    }
}

// A forced IDX_ROW cannot advance. The search still ends within the scan:
// a forced row number below the mode's row count tests that row alone, a
// value that names no row tests none, and a match still ends the search.
struct RowIndexCase {
    const char *name;
    // Counts rows from 1, so row n is element n - 1 of the tables.
    IEC_INT forced_row;
    IEC_DWORD state;
    // Set TRUE on top of the inputs that are TRUE after initialisation.
    std::vector<BoolCell> inputs;
    IEC_BYTE expected_mode;
    IEC_DWORD expected_state;
};

TEST_F(ProgramTest, ForcedRowIndex) {
    const std::vector<RowIndexCase> cases = {
        {"row 1 alone matches", 1, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x2},
        {"row 2 alone does not match state 0", 2, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
        {"row 5 beats the earlier rows 3 and 4",
         5,
         0x4,
         {&PROGRAMZANDRIX::IN_09, &PROGRAMZANDRIX::IN_10, &PROGRAMZANDRIX::IN_11, &PROGRAMZANDRIX::IN_12},
         4,
         0x1},
        {"the last row below the count", 9, 0x20, {}, 1, 0x4},
        {"zero names no row", 0, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
        {"a negative value names no row", -5, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
        {"the lowest value", -32768, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
        {"the row count tests nothing", 10, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
        {"above the row count tests nothing", 300, 0x1, {&PROGRAMZANDRIX::IN_09}, 1, 0x1},
    };
    for (const RowIndexCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        force(p.IDX_ROW, c.forced_row);
        plc::store_value(p.STATE.value, c.state);
        for (BoolCell cell : c.inputs) put(p.*cell, true);
        scan();
        EXPECT_EQ(mode(), c.expected_mode);
        EXPECT_EQ(state(), c.expected_state);
        EXPECT_EQ(plc::get(p.IDX_ROW), c.forced_row);
        EXPECT_TRUE(plc::is_forced(p.IDX_ROW));
    }
}

// In mode 2 (56 rows) a forced index above mode 1's count still names a row.
TEST_F(ProgramTest, ForcedRowIndexInALongerTable) {
    // State 29 with IN_20 TRUE is what row 56 needs, and an unforced search would go to 0x1000.
    at(2, 0x20000000);
    put(p.IN_20, true);
    force(p.IDX_ROW, IEC_INT{55});  // row 55 needs state 28; row 56 is never reached
    scan();
    EXPECT_EQ(state(), 0x20000000u);
    // The record is not rebuilt, so IDX_ROW is still forced to 55. In state 28 that same row now
    // matches.
    at(2, 0x10000000);
    scan();
    EXPECT_EQ(state(), 0x1000u);
}

}  // namespace
}  // namespace app_test
