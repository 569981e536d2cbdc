// Scenario conditions as a table: each operator on each kind of type, holding
// and failing, with what a failure says was expected; and the conditions a
// scenario line may not hold, with the reason. The manifest is made here with
// one variable of every type a condition can name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/scenario/condition.h"
#include "host/scenario/scenario.h"
#include "host/scenario/scenario_player.h"

namespace {

using host::Bytes;

const host::Manifest &manifest() {
    static const host::Manifest m = [] {
        const char *path = "condition_test_manifest.json";
        {
            std::ofstream out(path);
            out << R"({"variables": [
                {"index": 0, "name": "B", "type": "BOOL"},   {"index": 1, "name": "S", "type": "SINT"},
                {"index": 2, "name": "I", "type": "INT"},    {"index": 3, "name": "D", "type": "DINT"},
                {"index": 4, "name": "L", "type": "LINT"},   {"index": 5, "name": "US", "type": "USINT"},
                {"index": 6, "name": "UL", "type": "ULINT"}, {"index": 7, "name": "BY", "type": "BYTE"},
                {"index": 8, "name": "W", "type": "WORD"},   {"index": 9, "name": "DW", "type": "DWORD"},
                {"index": 10, "name": "R", "type": "REAL"},  {"index": 11, "name": "LR", "type": "LREAL"},
                {"index": 12, "name": "T", "type": "TIME"},  {"index": 13, "name": "ST", "type": "STRING"},
                {"index": 14, "name": "TMR1.ET", "type": "TIME"}]})";
        }
        std::string error;
        auto loaded = host::Manifest::load(path, error);
        std::remove(path);
        EXPECT_TRUE(loaded) << error;
        return loaded ? *loaded : host::Manifest::builtin();
    }();
    return m;
}

std::optional<host::Check> check_of(const std::string &line, std::string &error) {
    std::string why;
    auto words = host::split_words(line, why);
    if (!words) return std::nullopt;
    return host::parse_check(*words, manifest(), error);
}

Bytes value_of(const host::Variable &v, const std::string &literal) {
    std::string error;
    auto value = host::parse_value(v.type, literal, error);
    EXPECT_TRUE(value) << literal << ": " << error;
    return value ? *value : Bytes{};
}

struct Row {
    const char *condition;  // as a scenario writes it after "expect"
    const char *seen;       // the value the snapshot holds
    bool holds;
    const char *expected;  // what a failure says was expected
};

TEST(Condition, EachOperatorOnEachKindOfTypeHoldsOrFailsWithWhatItExpected) {
    // clang-format off
    const Row rows[] = {
        {"B=TRUE",                    "TRUE",        true,  "TRUE"},
        {"B<>TRUE",                   "TRUE",        false, "<> TRUE"},
        {"S<0",                       "-1",          true,  "< 0"},
        {"S>=0",                      "-1",          false, ">= 0"},
        {"I in -5..5",                "5",           true,  "in -5..5"},
        {"I in -5..5",                "6",           false, "in -5..5"},
        {"I >= 3",                    "3",           true,  ">= 3"},
        {"I >3",                      "3",           false, "> 3"},
        {"D<=100000",                 "100001",      false, "<= 100000"},
        {"L>-9223372036854775807",    "0",           true,  "> -9223372036854775807"},
        {"US<>255",                   "255",         false, "<> 255"},
        // Above the largest signed value: compared as unsigned.
        {"UL>9223372036854775808",    "18446744073709551615", true, "> 9223372036854775808"},
        {"BY>16#7F",                  "16#80",       true,  "> 16#7F"},
        {"W in 16#0010..16#00FF",     "16#0100",     false, "in 16#0010..16#00FF"},
        {"DW<>16#4",                  "16#4",        false, "<> 16#00000004"},
        // A REAL equals a value a few units in the last place away.
        {"R=0.3",                     "0.30000004",  true,  "0.3"},
        {"R=0.3",                     "0.301",       false, "0.3"},
        {"R=-0.0",                    "0",           true,  "-0"},
        {"R<>0.3",                    "0.30000004",  false, "<> 0.3"},
        {"R=1.5+-0.01",               "1.505",       true,  "1.5 +- 0.01"},
        {"R=1.5+-0.01",               "1.52",        false, "1.5 +- 0.01"},
        {"R<2.5",                     "2.5",         false, "< 2.5"},
        {"R<=2.5",                    "2.5",         true,  "<= 2.5"},
        {"LR=0.3",                    "0.30000000000000004", true, "0.3"},
        {"LR>1e300",                  "1e301",       true,  "> 1e+300"},
        {"T>=T#1s",                   "T#999ms",     false, ">= T#1s"},
        {"TMR1.ET>=T#1s",             "T#1s",        true,  ">= T#1s"},
        {"T in T#1s..T#2s",           "T#2.5s",      false, "in T#1s..T#2s"},
        {"T=T#1s+-T#50ms",            "T#1040ms",    true,  "T#1s +- T#0.05s"},
        {"T<T#-1s",                   "T#-2s",       true,  "< T#-1s"},
        {"ST='abc'",                  "'abc'",       true,  "'abc'"},
        {"ST<>'abc'",                 "'abd'",       true,  "<> 'abc'"},
    };
    // clang-format on
    for (const Row &row : rows) {
        std::string error;
        const auto check = check_of(std::string("expect ") + row.condition, error);
        ASSERT_TRUE(check) << row.condition << ": " << error;
        ASSERT_EQ(check->conditions.size(), 1u) << row.condition;
        const host::Condition &c = check->conditions[0];
        EXPECT_EQ(host::condition_holds(c, value_of(*c.variable, row.seen)), row.holds)
            << row.condition << " with " << row.seen;
        EXPECT_EQ(host::expected_text(c), row.expected) << row.condition;
    }
}

TEST(Condition, ANaNEqualsNothingAndDiffersFromEverything) {
    std::string error;
    const auto check = check_of("expect R=0 R<>0 R<1 R>=1", error);
    ASSERT_TRUE(check) << error;
    Bytes nan(4);
    const float value = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.data(), &value, 4);
    const bool expected[] = {false, true, false, false};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(host::condition_holds(check->conditions[i], nan), expected[i]) << i;
}

TEST(Condition, ConditionsThatCannotBeMadeAreRefusedWithTheReason) {
    // clang-format off
    const std::pair<const char *, const char *> rows[] = {
        {"expect B<TRUE",         "B: a BOOL has no order; it takes = and <> only"},
        {"expect ST>'a'",         "ST: a STRING has no order; it takes = and <> only"},
        {"expect B in 0..1",      "B: a BOOL has no order; it takes = and <> only"},
        {"expect I in 5..1",      "I in 5..1: the low end must not lie above the high end"},
        {"expect I in 5",         "I in: expected a range LO..HI, got '5'"},
        {"expect I in",           "I in: the range is missing: 'in LO..HI'"},
        {"expect I>",             "I>: the value is missing"},
        {"expect I=>3",           "I: unknown comparison '=>3'; use =, <>, <, <=, >, >= or in LO..HI"},
        {"expect I",              "expected NAME=VALUE, got 'I'"},
        {"expect >3",             "expected NAME=VALUE, got '>3'"},
        {"expect NOPE>3",         "unknown variable 'NOPE' (plc_host vars lists them all)"},
        {"expect I>banana",       "I: value 'banana' does not fit INT: expected an integer such as 42, -7 or 16#FF"},
        {"expect R<1+-0.1",       "R: a tolerance (+-) goes with = and <> only"},
        {"expect I=3+--1",        "I: the tolerance must not be negative"},
        {"wait T>=T#1s",          "wait needs NAME=VALUE... and a limit at the end: 'within TIME'"},
    };
    // clang-format on
    for (const auto &[line, message] : rows) {
        std::string error;
        EXPECT_FALSE(check_of(line, error)) << line;
        EXPECT_EQ(error, message) << line;
    }
}

TEST(Condition, AFailedComparisonNamesTheValueSeenAndWhatWasExpected) {
    std::istringstream in("wait T>=T#1s I in 1..3 within 0.5s\nexpect R<2.5\n");
    std::string error;
    auto steps = host::parse_scenario(in, "c.txt", manifest(), error);
    ASSERT_TRUE(steps) << error;
    uint64_t requests = 0;
    host::ScenarioPlayer player(*steps, "c.txt", [&](const host::Action &, uint64_t &change) {
        change = ++requests;
        return true;
    });
    auto snap = [&](uint32_t tick, const char *time, const char *i, const char *r) {
        host::Snapshot s;
        s.tick = tick;
        s.host_ns = static_cast<int64_t>(tick) * 10000000;
        for (const auto &[name, literal] : {std::pair{"T", time}, {"I", i}, {"R", r}}) {
            const host::Variable *v = manifest().find(name);
            s.values[v->index] = value_of(*v, literal);
        }
        return s;
    };
    // The wait holds once both hold in one snapshot; the expect right after
    // it checks that same snapshot, and fails.
    EXPECT_EQ(player.advance(0.1, {snap(10, "T#0.5s", "2", "0")}), host::ScenarioPlayer::Status::Playing);
    EXPECT_EQ(player.advance(0.2, {snap(20, "T#1s", "4", "0")}), host::ScenarioPlayer::Status::Playing);
    EXPECT_EQ(player.advance(0.3, {snap(30, "T#1s", "2", "2.5")}), host::ScenarioPlayer::Status::Failed);
    ASSERT_TRUE(player.failure());
    EXPECT_EQ(player.failure()->message,
              "c.txt:2: check failed: expect R<2.5\n"
              "  the snapshot does not match\n"
              "  in the snapshot of tick 30 at 0.300 s:\n"
              "    R = 2.5  (expected < 2.5)\n");
    EXPECT_EQ(player.summary(), "c.txt: check failed at line 2 (1 of 2 checks passed before it)");
}

}  // namespace
