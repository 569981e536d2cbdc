// The LOGGER block: one message per rising edge of REQ, at its SEVERITY.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "iec_library/logger.h"
#include "runtime/log.h"

namespace {

std::array<uint32_t, 4> counts() {
    return {GetLogCount(0), GetLogCount(1), GetLogCount(2), GetLogCount(3)};
}

std::string newest(uint8_t level) {
    char buf[256];
    uint32_t tick, sec, nsec;
    const uint32_t count = GetLogCount(level);
    if (count == 0) return "<none>";
    const uint32_t n = GetLogMessage(level, count - 1, buf, sizeof buf, &tick, &sec, &nsec);
    return std::string(buf, n);
}

IEC_STRING str(const std::string &s) {
    IEC_STRING v = plc::empty_string();
    v.len = static_cast<uint8_t>(s.size());
    std::memcpy(v.body, s.data(), s.size());
    return v;
}

class LoggerTest : public ::testing::Test {
protected:
    LOGGER fb;
    void SetUp() override {
        ResetLogCount();
        std::memset(&fb, 0xA5, sizeof fb);  // initialisation must not rely on zeroed memory
        for (uint8_t *flags : all_flags()) *flags = 0;
        LOGGER_init__(&fb, 0);
    }
    std::array<uint8_t *, 6> all_flags() {
        return {&fb.EN.flags, &fb.ENO.flags, &fb.REQ.flags, &fb.MESSAGE.flags, &fb.SEVERITY.flags,
                &fb.REQ_MEMORY.flags};
    }
    void call(bool req) {
        plc::set(fb.REQ, IEC_BOOL(req));
        LOGGER_body__(&fb);
    }
};

TEST_F(LoggerTest, InitialValues) {
    EXPECT_EQ(plc::get(fb.EN), 1);
    EXPECT_EQ(plc::get(fb.ENO), 1);
    EXPECT_EQ(plc::get(fb.REQ), 0);
    EXPECT_EQ(plc::get(fb.REQ_MEMORY), 0);
    EXPECT_EQ(plc::get(fb.SEVERITY), 2);
    const IEC_STRING m = plc::get(fb.MESSAGE);
    const IEC_STRING empty = plc::empty_string();
    EXPECT_EQ(std::memcmp(&m, &empty, sizeof m), 0) << "length 0 and all character bytes 0";
    for (uint8_t *flags : all_flags()) EXPECT_EQ(*flags, 0);
}

TEST_F(LoggerTest, RetainMarksEveryCellAndKeepsOtherFlags) {
    fb.REQ.flags = plc::kForced;
    plc::init(fb.SEVERITY, int32_t{0}, false);
    fb.SEVERITY.flags = plc::kForced | plc::kTraced;
    LOGGER_init__(&fb, 1);
    EXPECT_EQ(plc::get(fb.SEVERITY), 2) << "initialisation ignores the forced bit";
    for (uint8_t *flags : all_flags()) EXPECT_TRUE(*flags & plc::kRetained);
    EXPECT_EQ(fb.REQ.flags, plc::kForced | plc::kRetained);
    EXPECT_EQ(fb.SEVERITY.flags, plc::kForced | plc::kTraced | plc::kRetained);
}

TEST_F(LoggerTest, WritesOnceOnTheRisingEdgeAtDefaultSeverity) {
    plc::set(fb.MESSAGE, str("motor started"));
    call(true);  // REQ_MEMORY starts FALSE, so the first call is an edge
    EXPECT_EQ((counts()), (std::array<uint32_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(newest(2), "motor started") << "exactly the characters, no terminator";
    EXPECT_EQ(plc::get(fb.ENO), 1);
    EXPECT_EQ(plc::get(fb.REQ_MEMORY), 1);

    // Held TRUE, even with a new text: nothing more.
    plc::set(fb.MESSAGE, str("changed text"));
    for (int i = 0; i < 5; ++i) call(true);
    EXPECT_EQ(GetLogCount(2), 1u);
    call(false);
    EXPECT_EQ(GetLogCount(2), 1u);
    call(true);
    EXPECT_EQ(GetLogCount(2), 2u);
    EXPECT_EQ(newest(2), "changed text");
}

TEST_F(LoggerTest, EmptyMessageIsLoggedWithLengthZero) {
    plc::set(fb.SEVERITY, int32_t{3});
    call(true);
    EXPECT_EQ(GetLogCount(3), 1u);
    uint32_t tick = 0, sec = 0, nsec = 0;
    char buf[4];
    EXPECT_EQ(GetLogMessage(3, 0, buf, sizeof buf, &tick, &sec, &nsec), 0u);
    EXPECT_EQ(static_cast<uint32_t>(plc::log::LogCursor[3]), plc::log::kHeaderSize)
        << "a record of a header only";
}

TEST_F(LoggerTest, DisabledBlockWritesNothingAndKeepsItsEdgeMemory) {
    plc::set(fb.MESSAGE, str("late edge"));
    plc::set(fb.EN, IEC_BOOL{0});
    call(true);
    call(true);
    EXPECT_EQ(plc::get(fb.ENO), 0);
    EXPECT_EQ(plc::get(fb.REQ_MEMORY), 0);
    EXPECT_EQ((counts()), (std::array<uint32_t, 4>{0, 0, 0, 0}));
    // The edge that happened while disabled is written at the next enabled
    // call, since REQ is still TRUE.
    plc::set(fb.EN, IEC_BOOL{1});
    call(true);
    EXPECT_EQ(plc::get(fb.ENO), 1);
    EXPECT_EQ(newest(2), "late edge");
}

TEST_F(LoggerTest, EachSeverityGoesToItsLevel) {
    for (int32_t severity = 0; severity < 4; ++severity) {
        plc::set(fb.SEVERITY, severity);
        plc::set(fb.MESSAGE, str("sev " + std::to_string(severity)));
        call(false);
        call(true);
        EXPECT_EQ(GetLogCount(static_cast<uint8_t>(severity)), 1u);
        EXPECT_EQ(newest(static_cast<uint8_t>(severity)), "sev " + std::to_string(severity));
    }
}

TEST_F(LoggerTest, SeverityOutsideTheFourLevelsLogsNothing) {
    // 258 and 0x103 would fold onto levels 2 and 3 by their low 8 bits.
    for (int32_t severity : {4, 255, 258, 0x103, -1, -254}) {
        SCOPED_TRACE(severity);
        plc::set(fb.SEVERITY, severity);
        plc::set(fb.MESSAGE, str("bad level"));
        call(false);
        call(true);
        EXPECT_EQ((counts()), (std::array<uint32_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(plc::get(fb.ENO), 1);
        EXPECT_EQ(plc::get(fb.REQ_MEMORY), 1);
    }
}

TEST_F(LoggerTest, ForcedLengthBeyondTheCharactersIsCutAtTheCharacters) {
    IEC_STRING m = str(std::string(IEC_STR_LEN, 'k'));
    m.len = 200;
    plc::set(fb.MESSAGE, m);
    call(true);
    EXPECT_EQ(newest(2), std::string(IEC_STR_LEN, 'k'));
}

}  // namespace
