// The debug variable list: its spot entries, the type codes it uses, that
// every entry designates a distinct cell inside RES0__INSTANCE0, and that the
// names it gives the host are the cells' member paths.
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

// The name on each line of the list is written apart from its member path and
// reaches the host through the manifest: it must be the path as the host shows
// it, and no two entries may share one. (Where each entry points and with
// which type code is pinned by the spot entries above and by the compile-time
// checks beside the table.)
TEST(DebugList, ListNamesAreTheirMemberPathsAndDistinct) {
    struct Line {
        std::string name;
        std::string path;
    };
    const Line lines[] = {
#define PLC_DEBUG_VAR(index, name, path, type) {name, #path},
#include "application/debug_vars.def"
#undef PLC_DEBUG_VAR
    };
    std::set<std::string> names;
    for (const Line &l : lines) {
        SCOPED_TRACE(l.path);
        EXPECT_EQ(l.name, l.path);
        EXPECT_TRUE(names.insert(l.name).second) << "a second entry named " << l.name;
    }
}

}  // namespace
}  // namespace app_test
