// The host's reading of operator values: every text either becomes the exact
// byte image the module expects, or is refused with a reason. The cases sit on
// the edges of each type's range and of the notations the README documents.
#include <gtest/gtest.h>

#include <cstring>

#include "host/module/iec_literal.h"

using host::Bytes;
using host::Type;

namespace {

struct Accepted {
    Type type;
    const char *text;
    Bytes image;
};

TEST(HostValues, TextsThatFitGiveTheModulesByteImage) {
    const Accepted cases[] = {
        {Type::BOOL, "TRUE", {1}},
        {Type::BOOL, "false", {0}},
        {Type::BOOL, "1", {1}},
        {Type::SINT, "-128", {0x80}},
        {Type::SINT, "127", {0x7F}},
        {Type::INT, "-1", {0xFF, 0xFF}},
        {Type::USINT, "255", {0xFF}},
        {Type::BYTE, "16#A5", {0xA5}},
        {Type::WORD, "16#12_34", {0x34, 0x12}},
        {Type::WORD, "2#1000_0000_0000_0001", {0x01, 0x80}},
        {Type::DWORD, "0x80000000", {0, 0, 0, 0x80}},
        {Type::UDINT, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
        {Type::LINT, "-9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {Type::ULINT, "18446744073709551615", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Type::REAL, "1.5", {0, 0, 0xC0, 0x3F}},
        {Type::LREAL, "-2", {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        // TIME: seconds then nanoseconds, both carrying the sign of the whole.
        {Type::TIME, "T#2s", {2, 0, 0, 0, 0, 0, 0, 0}},
        {Type::TIME, "300ms", {0, 0, 0, 0, 0x00, 0xA3, 0xE1, 0x11}},
        {Type::TIME, "T#1m30.5s", {90, 0, 0, 0, 0x00, 0x65, 0xCD, 0x1D}},
        {Type::TIME, "TIME#-0.5s", {0, 0, 0, 0, 0x00, 0x9B, 0x32, 0xE2}},
    };
    for (const auto &c : cases) {
        std::string error;
        const auto image = host::parse_value(c.type, c.text, error);
        ASSERT_TRUE(image.has_value()) << host::type_name(c.type) << " " << c.text << ": " << error;
        EXPECT_EQ(*image, c.image) << host::type_name(c.type) << " " << c.text;
    }
}

TEST(HostValues, StringsHoldTheirLengthAnd126CharacterBytes) {
    std::string error;
    const auto quoted = host::parse_value(Type::STRING, "'a$'b$$c'", error);
    ASSERT_TRUE(quoted) << error;
    ASSERT_EQ(quoted->size(), 127u);
    EXPECT_EQ((*quoted)[0], 5);
    EXPECT_EQ(std::string(quoted->begin() + 1, quoted->begin() + 6), "a'b$c");
    EXPECT_EQ((*quoted)[6], 0);

    const auto longest = host::parse_value(Type::STRING, std::string(126, 'x'), error);
    ASSERT_TRUE(longest) << error;
    EXPECT_EQ((*longest)[0], 126);
    EXPECT_FALSE(host::parse_value(Type::STRING, std::string(127, 'x'), error));
    EXPECT_NE(error.find("longer than 126"), std::string::npos) << error;
}

struct Refused {
    Type type;
    const char *text;
    const char *reason;
};

TEST(HostValues, TextsThatDoNotFitAreRefusedWithTheReason) {
    const Refused cases[] = {
        {Type::BOOL, "yes", "expected TRUE"},
        {Type::BYTE, "256", "above 255"},
        {Type::BYTE, "-1", "negative"},
        {Type::SINT, "128", "above 127"},
        {Type::SINT, "-129", "below -128"},
        {Type::UINT, "16#1_0000", "above 65535"},
        {Type::ULINT, "18446744073709551616", "expected an integer"},
        {Type::INT, "12abc", "expected an integer"},
        {Type::INT, "1__0", "expected an integer"},
        {Type::REAL, "1e39", "single-precision"},
        {Type::REAL, "one", "expected a number"},
        {Type::TIME, "2", "expected a time"},
        {Type::TIME, "T#3000000000s", "32-bit seconds"},
        {Type::STRING, "'open$'", "escape"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(host::parse_value(c.type, c.text, error)) << host::type_name(c.type) << " " << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << host::type_name(c.type) << " " << c.text << ": " << error;
        EXPECT_NE(error.find(host::type_name(c.type)), std::string::npos) << error;
    }
}

TEST(HostValues, FormattedValuesReadBackToTheSameImage) {
    const std::pair<Type, const char *> cases[] = {
        {Type::TIME, "T#-0.5s"},
        {Type::TIME, "T#1.05s"},
        {Type::TIME, "T#0s"},
        {Type::DWORD, "16#00000004"},
        {Type::REAL, "0.1"},
        {Type::BOOL, "TRUE"},
        {Type::SINT, "-128"},
        {Type::STRING, "'it$'s $$5$0A'"},
    };
    for (const auto &[type, text] : cases) {
        std::string error;
        const auto image = host::parse_value(type, text, error);
        ASSERT_TRUE(image) << text << ": " << error;
        EXPECT_EQ(host::format_value(type, image->data()), text);
    }
}

// Found by the literal fuzz target: a long TIME lost its nanoseconds through
// a double, the largest REAL as printed was refused, and a damaged STRING
// length byte made the printer read past the value.
TEST(HostValues, LongTimesTheLargestRealAndDamagedStringsReadAndPrintExactly) {
    const std::pair<const char *, std::pair<int32_t, int32_t>> times[] = {
        {"T#225654322.000000013s", {225654322, 13}},
        {"T#2147483647.999999999s", {2147483647, 999999999}},
        {"T#-2147483648s", {-2147483648, 0}},
        {"T#24855d3h14m7.5s", {2147483647, 500000000}},
        {"T#0.5ns", {0, 1}},  // rounded to the nearest nanosecond
        {"T#1.0000000004s", {1, 0}},
        {"T#1.5ms", {0, 1500000}},
    };
    for (const auto &[text, fields] : times) {
        std::string error;
        const auto image = host::parse_value(Type::TIME, text, error);
        ASSERT_TRUE(image) << text << ": " << error;
        int32_t sec, nsec;
        std::memcpy(&sec, image->data(), 4);
        std::memcpy(&nsec, image->data() + 4, 4);
        EXPECT_EQ(std::make_pair(sec, nsec), fields) << text;
    }
    std::string error;
    EXPECT_FALSE(host::parse_value(Type::TIME, "T#1.2.3s", error));

    // The largest float prints as a text just above it, which reads back to it.
    const auto largest = host::parse_value(Type::REAL, "-3.4028235e+38", error);
    ASSERT_TRUE(largest) << error;
    EXPECT_EQ(*largest, (Bytes{0xFF, 0xFF, 0x7F, 0xFF}));

    Bytes damaged(127, 'x');
    damaged[0] = 255;
    EXPECT_EQ(host::format_value(Type::STRING, damaged.data()), "'" + std::string(126, 'x') + "'");
}

TEST(HostValues, DurationsTakeUnitsOrPlainSeconds) {
    std::string error;
    EXPECT_EQ(*host::parse_duration("1.5", error), 1500000000);
    EXPECT_EQ(*host::parse_duration("0.35", error), 350000000);  // exact, as digits
    EXPECT_EQ(*host::parse_duration("0.000000001", error), 1);
    EXPECT_EQ(*host::parse_duration("250ms", error), 250000000);
    EXPECT_EQ(*host::parse_duration("2m", error), 120000000000);
    EXPECT_FALSE(host::parse_duration("-1s", error));
    EXPECT_FALSE(host::parse_duration("soon", error));
    EXPECT_NE(error.find("not a duration"), std::string::npos);
}

}  // namespace
