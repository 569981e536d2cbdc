// The standard functions: the EN/ENO rule, the operand count, how further
// operands are read through the variadic convention, and the wrap, tie and
// NaN rules of each operation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "iec_library/standard_functions.h"

namespace {

constexpr IEC_TIME t(int32_t s, int32_t ns) { return IEC_TIME{s, ns}; }
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// EN FALSE stores FALSE into ENO and yields the zero result whatever the
// operands; EN TRUE stores TRUE. Any non-zero EN byte enables.
TEST(StandardFunctions, EnFalseAndEnTrue) {
    struct Case {
        std::string name;
        std::function<double(IEC_BOOL en, IEC_BOOL *eno)> call;
    };
    const std::vector<Case> cases = {
        {"ADD", [](IEC_BOOL en, IEC_BOOL *eno) { return double(ADD__UINT__UINT(en, eno, 2, 7, 9)); }},
        {"EQ", [](IEC_BOOL en, IEC_BOOL *eno) { return double(EQ__BOOL__UINT(en, eno, 2, 7, 7)); }},
        {"AND", [](IEC_BOOL en, IEC_BOOL *eno) { return double(AND__BOOL__BOOL(en, eno, 2, 1, 1)); }},
        {"MAX", [](IEC_BOOL en, IEC_BOOL *eno) { return double(MAX__REAL__REAL(en, eno, 2, 2.5f, 4.0)); }},
        {"LE_TIME", [](IEC_BOOL en, IEC_BOOL *eno) { return double(LE_TIME(en, eno, 2, t(1, 0), t(2, 0))); }},
    };
    const std::vector<double> enabled = {16, 1, 1, 4.0, 1};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        IEC_BOOL eno = 1;
        EXPECT_EQ(cases[i].call(0, &eno), 0.0);
        EXPECT_EQ(eno, 0);

        eno = 0;
        EXPECT_EQ(cases[i].call(1, &eno), enabled[i]);
        EXPECT_EQ(eno, 1);
        eno = 0;
        EXPECT_EQ(cases[i].call(0x80, &eno), enabled[i]);
        EXPECT_EQ(eno, 1);

        // Without an ENO address nothing is stored and the result is the same.
        EXPECT_EQ(cases[i].call(1, nullptr), enabled[i]);
        EXPECT_EQ(cases[i].call(0, nullptr), 0.0);
    }
}

// The ENO store writes the caller's byte as it is, whatever a flags byte
// beside it says.
TEST(StandardFunctions, EnoIsAPlainStore) {
    struct {
        IEC_BOOL value;
        uint8_t flags;
    } cell{1, 0x02};
    ADD__UINT__UINT(0, &cell.value, 2, 1, 1);
    EXPECT_EQ(cell.value, 0);
    EXPECT_EQ(cell.flags, 0x02);
}

TEST(StandardFunctions, AddWrapsAndReadsLow16Bits) {
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 2, 65535, 1), 0);
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 3, 65535, 65535, 3), 1);  // 131073 mod 65536
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 1, 1234), 1234);
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 0, 1234), 1234);
    // A further operand arrives as an int; only its low 16 bits count.
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 2, 1, 0x10005), 6);
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 4, 1, 2, 3, 4), 10);
}

TEST(StandardFunctions, EqComparesEveryOperandWithTheFirst) {
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 3, 5, 5, 6), 0);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 3, 5, 6, 5), 0);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 2, 7, 7), 1);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 4, 9, 9, 9, 9), 1);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 1, 7), 1);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 0, 7), 1);
    EXPECT_EQ(EQ__BOOL__UINT(1, nullptr, 2, 7, 0x30007), 1);  // 16-bit comparison
}

TEST(StandardFunctions, AndOfBools) {
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, 0, 1), 0);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, 1, 1), 1);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, 1, 0), 0);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 3, 1, 1, 0), 0);
    // A further operand is tested as a whole int, and with two or more
    // operands the result is exactly 0 or 1.
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, 1, 0x100), 1);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, 2, 3), 1);
    // A single operand comes back unchanged.
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 1, 2), 2);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 0, 0), 0);
}

TEST(StandardFunctions, MaxTiesNaNAndRounding) {
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 2, -3.5f, 0.0), 0.0f);
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 2, 2.5f, 2.5), 2.5f);
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 3, 1.0f, 7.25, 3.0), 7.25f);
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 1, -8.0f), -8.0f);

    // Among equal values the earliest wins.
    const float neg_zero = MAX__REAL__REAL(1, nullptr, 2, -0.0f, 0.0);
    EXPECT_EQ(neg_zero, 0.0f);
    EXPECT_TRUE(std::signbit(neg_zero));
    EXPECT_FALSE(std::signbit(MAX__REAL__REAL(1, nullptr, 2, 0.0f, -0.0)));

    // A later NaN never replaces the maximum; a NaN first operand stays.
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 2, 1.0f, double(kNaN)), 1.0f);
    EXPECT_TRUE(std::isnan(MAX__REAL__REAL(1, nullptr, 2, kNaN, 5.0)));
    EXPECT_EQ(MAX__REAL__REAL(1, nullptr, 3, 1.0f, double(kNaN), 2.0), 2.0f);

    // A further operand is rounded to single precision before the
    // comparison: 1e-50 becomes +0.0, which is not greater than -0.0.
    const float rounded = MAX__REAL__REAL(1, nullptr, 2, -0.0f, 1e-50);
    EXPECT_TRUE(std::signbit(rounded));
}

TEST(StandardFunctions, LeTimeOrdering) {
    struct Case {
        const char *name;
        IEC_BOOL result;
        IEC_BOOL expected;
    };
    const Case cases[] = {
        {"equal times", LE_TIME(1, nullptr, 2, t(1, 500000000), t(1, 500000000)), 1},
        {"seconds decide", LE_TIME(1, nullptr, 2, t(2, 0), t(1, 999999999)), 0},
        {"nanoseconds decide", LE_TIME(1, nullptr, 2, t(1, 2), t(1, 3)), 1},
        {"nanoseconds out of order", LE_TIME(1, nullptr, 2, t(1, 3), t(1, 2)), 0},
        {"second pair out of order", LE_TIME(1, nullptr, 3, t(1, 0), t(3, 0), t(2, 0)), 0},
        {"three in order", LE_TIME(1, nullptr, 3, t(1, 0), t(2, 0), t(2, 0)), 1},
        {"seconds wrapped", LE_TIME(1, nullptr, 2, t(2147483000, 0), t(-2147483000, 0)), 1},
        {"seconds wrapped back", LE_TIME(1, nullptr, 2, t(-2147483000, 0), t(2147483000, 0)), 0},
        {"negative times", LE_TIME(1, nullptr, 2, t(-5, 0), t(-4, 0)), 1},
        {"single operand", LE_TIME(1, nullptr, 1, t(9, 9)), 1},
        {"no operand", LE_TIME(1, nullptr, 0, t(9, 9)), 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

}  // namespace
