// The debug variable list: its spot entries, the type codes it uses, and that
// every entry designates a value cell of RES0__INSTANCE0 whose flags byte
// follows the value, as the debugger reads it.
#include <map>
#include <set>
#include <string>

#include "program_fixture.h"

namespace app_test {
namespace {

const uint8_t *instance_begin() { return reinterpret_cast<const uint8_t *>(&RES0__INSTANCE0); }
const uint8_t *instance_end() { return instance_begin() + sizeof(PROGRAMZANDRIX); }

TEST(DebugList, SpotEntries) {
    const PROGRAMZANDRIX &p = RES0__INSTANCE0;
    EXPECT_EQ(dbgvardsc[0].ptr, &p.MODE);
    EXPECT_EQ(dbgvardsc[0].type, 11u);
    EXPECT_EQ(dbgvardsc[3].ptr, &p.OUTPUT_REST);
    EXPECT_EQ(dbgvardsc[3].type, 0u);
    EXPECT_EQ(dbgvardsc[7].ptr, &p.IDX_ROW);
    EXPECT_EQ(dbgvardsc[7].type, 3u);
    EXPECT_EQ(dbgvardsc[27].ptr, &p.IN_13);
    EXPECT_EQ(dbgvardsc[27].type, 15u);
    EXPECT_EQ(dbgvardsc[32].ptr, &p.OUT_04);
    EXPECT_EQ(dbgvardsc[53].ptr, &p.TMR3_START);  // TMR4's cells come before TMR3's
    EXPECT_EQ(dbgvardsc[61].ptr, &p.TMR5_PRESET);
    EXPECT_EQ(dbgvardsc[61].type, 10u);
    EXPECT_EQ(dbgvardsc[62].ptr, &p.TMR1.EN);
    EXPECT_EQ(dbgvardsc[68].ptr, &p.TMR1.TIMER_PHASE);
    EXPECT_EQ(dbgvardsc[68].type, 2u);
    EXPECT_EQ(dbgvardsc[82].ptr, &p.TMR3.EN);  // the timers themselves in order 1 to 5
    EXPECT_EQ(dbgvardsc[111].ptr, &p.TMR5.START_STAMP);
    EXPECT_EQ(dbgvardsc[111].type, 10u);
}

TEST(DebugList, TypeCodesUsed) {
    std::map<uint32_t, int> count;
    for (const dbgvardsc_t &d : dbgvardsc) ++count[d.type];
    const std::map<uint32_t, int> expected = {{0, 1}, {2, 5}, {3, 5}, {10, 25}, {11, 1}, {12, 1}, {13, 2}, {15, 72}};
    EXPECT_EQ(count, expected);
}

TEST(DebugList, EveryEntryIsADistinctCellInsideTheInstance) {
    std::set<const void *> seen;
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) {
        const auto *cell = static_cast<const uint8_t *>(dbgvardsc[i].ptr);
        const uint32_t size = plc::type_size(dbgvardsc[i].type);
        ASSERT_GT(size, 0u) << "entry " << i;
        EXPECT_GE(cell, instance_begin()) << "entry " << i;
        EXPECT_LE(cell + size + 1, instance_end()) << "entry " << i;  // value and flags byte
        EXPECT_TRUE(seen.insert(cell).second) << "entry " << i;
    }
}

// The list's own lines agree with the table: each name is its member path,
// each entry points at that member, and its flags byte sits right after the
// value's size in bytes.
TEST(DebugList, ListLinesMatchTheTable) {
    struct Line {
        int index;
        std::string name;
        std::string path;
        const void *cell;
        const void *flags;
        uint32_t code;
    };
    const Line lines[] = {
#define PLC_DEBUG_VAR(index, name, path, type) \
    {index, name, #path, &RES0__INSTANCE0.path, &RES0__INSTANCE0.path.flags, plc::k##type},
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR
    };
    ASSERT_EQ(std::size(lines), size_t{PLC_DEBUG_VARIABLE_COUNT});
    std::set<std::string> names;
    for (const Line &l : lines) {
        SCOPED_TRACE(l.name);
        const dbgvardsc_t &d = dbgvardsc[l.index];
        EXPECT_EQ(l.name, l.path);
        EXPECT_TRUE(names.insert(l.name).second);
        EXPECT_EQ(d.ptr, l.cell);
        EXPECT_EQ(d.type, l.code);
        EXPECT_EQ(static_cast<const uint8_t *>(d.ptr) + plc::type_size(d.type), l.flags);
    }
}

}  // namespace
}  // namespace app_test
