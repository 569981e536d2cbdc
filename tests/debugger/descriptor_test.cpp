// The descriptor table access: UnpackVar for the three access kinds and for
// codes without a kind, registration for tracing and forcing, reset, the walk
// and the retained size, on tables of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debugger/descriptor.h"
#include "runtime/cell.h"

namespace {

using namespace plc;

class TableSeam : public ::testing::Test {
protected:
    void TearDown() override {
        debugger::table = saved_table_;
        debugger::table_size = saved_size_;
    }
    void use_table(dbgvardsc_t *t, uint32_t n) {
        debugger::table = t;
        debugger::table_size = n;
    }

private:
    const dbgvardsc_t *saved_table_ = debugger::table;
    uint32_t saved_size_ = debugger::table_size;
};

struct Access {
    void *shown;
    void *location;
    uint8_t flags;
};
Access access(dbgvardsc_t &dsc) {
    void *location = nullptr;
    char flags = 0x55;
    void *shown = UnpackVar(&dsc, &location, &flags);
    return {shown, location, static_cast<uint8_t>(flags)};
}

// Checks the pointer-cell access of one elementary type through both pointer
// kinds, forced and not, so every type index reaches the record of its own
// type (the forced value's offset differs between types and builds).
template <uint32_t Index>
void check_pointer_kinds() {
    using T = typename ValueType<Index>::type;
    SCOPED_TRACE(::testing::Message() << "type index " << Index);
    Cell<T> target{};
    for (uint32_t base : {kPointerCellBase, kOutputPointerCellBase}) {
        PointerCell<T> rec{};
        rec.location = &target.value;
        rec.flags = kRetained;
        dbgvardsc_t dsc{&rec, base + Index};
        const uint8_t output = base == kOutputPointerCellBase ? kOutput : 0;

        Access a = access(dsc);
        EXPECT_EQ(a.flags, kRetained | output);
        EXPECT_EQ(a.location, &target.value);
        EXPECT_EQ(a.shown, &target.value);

        rec.flags = kRetained | kTraced | kForced;
        a = access(dsc);
        EXPECT_EQ(a.flags, kRetained | kTraced | kForced | output);
        EXPECT_EQ(a.location, &target.value);
        EXPECT_EQ(a.shown, static_cast<void *>(&rec.forced));
        EXPECT_EQ(type_size(dsc.type), sizeof(T));
    }
}
template <uint32_t... I>
void check_all_pointer_kinds(std::integer_sequence<uint32_t, I...>) {
    (check_pointer_kinds<I>(), ...);
}

TEST(UnpackVar, ValueCellReportsItsFlagsAndItsValue) {
    Cell<IEC_TIME> t{};
    Cell<IEC_STRING> s{};
    Cell<IEC_LREAL> d{};
    t.flags = kTraced | kRetained;
    s.flags = kForced;
    dbgvardsc_t dt{&t, kTIME}, ds{&s, kSTRING}, dd{&d, kLREAL};
    Access a = access(dt);
    EXPECT_EQ(a.flags, kTraced | kRetained);
    EXPECT_EQ(a.location, &t.value);
    EXPECT_EQ(a.shown, &t.value);
    a = access(ds);
    EXPECT_EQ(a.flags, kForced);  // a forced value cell shows its own value
    EXPECT_EQ(a.shown, &s.value);
    a = access(dd);
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.shown, &d.value);
}

TEST(UnpackVar, PointerKindsForEveryType) { check_all_pointer_kinds(std::make_integer_sequence<uint32_t, 20>{}); }

TEST(UnpackVar, CodesWithoutKindReportNothing) {
    Cell<IEC_BOOL> b{};
    b.flags = kTraced | kForced | kRetained;
    for (uint32_t code : {60u, 61u, 79u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        dbgvardsc_t dsc{&b, code};
        const Access a = access(dsc);
        EXPECT_EQ(a.flags, 0);
        EXPECT_EQ(a.location, nullptr);
        EXPECT_EQ(a.shown, nullptr);
        EXPECT_EQ(type_size(code), 0u);
    }
}

// A small table of every access kind, an empty entry and a code without kind.
struct Vars {
    Cell<IEC_INT> i{};
    Cell<IEC_STRING> s{};
    Cell<IEC_LREAL> target_d{};
    PointerCell<IEC_LREAL> p_d{};
    Cell<IEC_STRING> target_s{};
    PointerCell<IEC_STRING> o_s{};
    Cell<IEC_BOOL> b{};
    Cell<IEC_BOOL> untouched{};
    Vars() {
        p_d.location = &target_d.value;
        o_s.location = &target_s.value;
    }
};

class Registration : public TableSeam {
protected:
    void SetUp() override { use_table(table, 7); }
    Vars v;
    dbgvardsc_t table[7] = {
        {&v.i, kINT},
        {&v.s, kSTRING},
        {&v.p_d, kPointerCellBase + kLREAL},
        {&v.o_s, kOutputPointerCellBase + kSTRING},
        {&v.untouched, kEmptyEntry},
        {&v.untouched, 61},
        {&v.b, kBOOL},
    };
};

TEST_F(Registration, OutOfRangeOrWithoutKindChangesNothing) {
    std::vector<uint8_t> before(sizeof(Vars));
    std::memcpy(before.data(), &v, sizeof(Vars));
    IEC_BOOL one = 1;
    for (uint32_t idx : {4u, 5u, 7u, 112u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(idx);
        RegisterDebugVariable(idx, &one);
        RegisterDebugVariable(idx, nullptr);
    }
    EXPECT_EQ(std::memcmp(before.data(), &v, sizeof(Vars)), 0);
}

TEST_F(Registration, TraceAndForceAValueCell) {
    RegisterDebugVariable(0, nullptr);
    EXPECT_EQ(flags_of(v.i), kTraced);
    IEC_INT forced = -1234;
    RegisterDebugVariable(0, &forced);
    EXPECT_EQ(flags_of(v.i), kTraced | kForced);
    EXPECT_EQ(get(v.i), -1234);
    // Again without a value: still forced, same value; the guarded write of
    // the application is skipped.
    RegisterDebugVariable(0, nullptr);
    EXPECT_EQ(flags_of(v.i), kTraced | kForced);
    set(v.i, IEC_INT{5});
    EXPECT_EQ(get(v.i), -1234);
    // Again with a new value: replaced.
    forced = 77;
    RegisterDebugVariable(0, &forced);
    EXPECT_EQ(get(v.i), 77);
    EXPECT_EQ(flags_of(v.i), kTraced | kForced);
}

TEST_F(Registration, StringForceCopiesAll127Bytes) {
    IEC_STRING forced;
    std::memset(&forced, 'z', sizeof forced);
    forced.len = 3;
    RegisterDebugVariable(1, &forced);
    EXPECT_EQ(std::memcmp(&v.s.value, &forced, 127), 0);
    EXPECT_EQ(flags_of(v.s), kTraced | kForced);
}

TEST_F(Registration, PointerCellForceStaysInTheRecord) {
    IEC_LREAL forced = 2.5;
    RegisterDebugVariable(2, &forced);
    EXPECT_EQ(v.p_d.flags, kTraced | kForced);
    EXPECT_EQ(v.p_d.forced, 2.5);
    EXPECT_EQ(get(v.target_d), 0.0);
    EXPECT_EQ(flags_of(v.target_d), 0);  // the location's own flags are not the record's
}

TEST_F(Registration, OutputPointerCellForceAlsoWritesTheLocation) {
    IEC_STRING forced = empty_string();
    forced.len = 2;
    forced.body[0] = 'o';
    forced.body[1] = 'k';
    forced.body[125] = '!';
    RegisterDebugVariable(3, &forced);
    EXPECT_EQ(v.o_s.flags, kTraced | kForced);
    EXPECT_EQ(std::memcmp(&v.o_s.forced, &forced, 127), 0);
    EXPECT_EQ(std::memcmp(&v.target_s.value, &forced, 127), 0);
}

TEST_F(Registration, ResetClearsTracingAndForcingOnly) {
    or_flags(v.i, kRetained);
    v.p_d.flags = kRetained;
    IEC_INT fi = 9;
    IEC_LREAL fd = 1.5;
    IEC_BOOL fb = 1;
    RegisterDebugVariable(0, &fi);
    RegisterDebugVariable(2, &fd);
    RegisterDebugVariable(6, &fb);
    RegisterDebugVariable(1, nullptr);
    v.untouched.flags = kTraced | kForced;  // behind the empty entry and the code 61

    ResetDebugVariables();
    EXPECT_EQ(flags_of(v.i), kRetained);
    EXPECT_EQ(v.p_d.flags, kRetained);
    EXPECT_EQ(flags_of(v.b), 0);
    EXPECT_EQ(flags_of(v.s), 0);
    EXPECT_EQ(flags_of(v.untouched), kTraced | kForced);
    // The forced value stays until the application writes the cell again.
    EXPECT_EQ(get(v.i), 9);
    set(v.i, IEC_INT{10});
    EXPECT_EQ(get(v.i), 10);
    // The pointer cell shows its location again; its forced value is kept.
    const Access a = access(table[2]);
    EXPECT_EQ(a.shown, &v.target_d.value);
    EXPECT_EQ(v.p_d.forced, 1.5);
}

TEST_F(Registration, RetainSizeSumsTheRetainedValues) {
    EXPECT_EQ(GetRetainSize(), 0u);
    or_flags(v.i, kRetained);
    or_flags(v.s, kRetained);
    v.o_s.flags = kRetained;
    v.p_d.flags = kRetained;
    v.untouched.flags = kRetained;  // behind the empty entry and the code 61
    for (int round = 0; round < 3; ++round) EXPECT_EQ(GetRetainSize(), 2u + 127u + 8u + 127u);
    RegisterDebugVariable(0, nullptr);
    ResetDebugVariables();
    EXPECT_EQ(GetRetainSize(), 2u + 127u + 8u + 127u);
}

std::vector<dbgvardsc_t *> visited;
void record_visit(dbgvardsc_t *dsc) { visited.push_back(dsc); }

TEST_F(Registration, WalkSkipsOnlyEmptyEntriesInIndexOrder) {
    visited.clear();
    __for_each_variable_do(record_visit);
    const std::vector<dbgvardsc_t *> expected = {&table[0], &table[1], &table[2], &table[3], &table[5], &table[6]};
    EXPECT_EQ(visited, expected);
}

}  // namespace
