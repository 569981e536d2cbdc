// The message log: the exact record bytes, wrapping, the limits of a message,
// reads of missing records, reset, levels, and a damaged header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "velmora_plc.h"

namespace {

using plc::log::kHeaderSize;
using plc::log::kRingSize;
using plc::log::LogBuff;
using plc::log::LogCursor;
using plc::log::ring_bytes;

constexpr uint32_t kSentinel = 0xDEADBEEF;
const std::string kTooBig("Logging error : message too big\0", 32);

uint32_t le32(const unsigned char *ring, uint32_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | ring[(pos + i) % kRingSize];
    return v;
}

uint32_t cursor_position(unsigned level) { return static_cast<uint32_t>(LogCursor[level]); }

// A read with outputs preset to sentinels, so that "left untouched" is visible.
struct Read {
    uint32_t result;
    std::string bytes;
    uint32_t tick = kSentinel, sec = kSentinel, nsec = kSentinel;
};
Read read(uint8_t level, uint32_t index, uint32_t capacity = kRingSize) {
    Read r{};
    r.tick = r.sec = r.nsec = kSentinel;
    std::vector<char> buf(capacity + 16, '#');
    r.result = GetLogMessage(level, index, buf.data(), capacity, &r.tick, &r.sec, &r.nsec);
    // Everything the call copied, plus the guard area that must stay untouched.
    r.bytes.assign(buf.data(), buf.size());
    return r;
}
// The leading n bytes a read placed in the caller's buffer.
std::string head(const Read &r, size_t n) { return r.bytes.substr(0, n); }
bool untouched_after(const Read &r, size_t n) {
    return r.bytes.find_first_not_of('#', n) == std::string::npos;
}

int log(uint8_t level, const std::string &s) {
    return LogMessage(level, s.data(), static_cast<uint32_t>(s.size()));
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLogCount();
        // Old bytes stay in the rings across a reset; clear them so a test
        // sees only what it wrote itself.
        std::memset(LogBuff, 0, sizeof LogBuff);
    }
};

TEST_F(LogTest, RecordBytesAreMessageThenLittleEndianHeader) {
    __tick = 0x01020304;
    IEC_TIME before;
    PLC_GetTime(&before);
    ASSERT_EQ(log(1, "abc"), 1);
    ASSERT_EQ(log(1, "defgh"), 1);
    IEC_TIME after;
    PLC_GetTime(&after);
    __tick = 0;

    const unsigned char *ring = ring_bytes(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ring), 3), "abc");
    EXPECT_EQ(le32(ring, 3), 0u);  // index
    EXPECT_EQ(le32(ring, 7), 3u);  // length
    EXPECT_EQ(ring[11], 0x04);     // tick, little-endian
    EXPECT_EQ(ring[14], 0x01);
    const auto sec = static_cast<int32_t>(le32(ring, 15));
    const auto nsec = static_cast<int32_t>(le32(ring, 19));
    EXPECT_GE(sec, before.tv_sec);
    EXPECT_LE(sec, after.tv_sec);
    EXPECT_EQ(nsec % 1000000, 0);
    EXPECT_LT(nsec, 1000000000);

    // The second record follows the first header directly.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ring) + 23, 5), "defgh");
    EXPECT_EQ(le32(ring, 28), 1u);
    EXPECT_EQ(le32(ring, 32), 5u);
    EXPECT_EQ(cursor_position(1), 23u + 25u);
    EXPECT_EQ(GetLogCount(1), 2u);

    const Read r = read(1, 0);
    EXPECT_EQ(r.result, 3u);
    EXPECT_EQ(head(r, 3), "abc");
    EXPECT_TRUE(untouched_after(r, 3)) << "no terminator is added";
    EXPECT_EQ(r.tick, 0x01020304u);
    EXPECT_EQ(r.sec, static_cast<uint32_t>(sec));
    EXPECT_EQ(r.nsec, static_cast<uint32_t>(nsec));
}

// The ring against a plain byte model of the record format, over many wraps
// and every start position within a machine word: the ring's bytes and the
// cursor must match the model after each message.
TEST_F(LogTest, RingMatchesAByteModelOfTheFormat) {
    std::vector<unsigned char> model(kRingSize, 0);
    uint32_t pos = 0;
    uint32_t seed = 12345;
    for (uint32_t index = 0; index < 3000; ++index) {
        seed = seed * 1103515245u + 12345u;
        // Mostly short messages, now and then a long one that laps most of the ring.
        const uint32_t length = (seed >> 16) % 23 == 0 ? 9000 + (seed >> 8) % 7000 : (seed >> 12) % 90;
        std::string msg(length, '\0');
        for (uint32_t i = 0; i < length; ++i) msg[i] = static_cast<char>(seed >> (i % 24) ^ i);
        __tick = seed;
        ASSERT_EQ(log(2, msg), 1);
        const Read r = read(2, index, 0);  // the stored time stamp, for the model
        ASSERT_EQ(r.result, length);
        unsigned char header[20];
        const uint32_t fields[5] = {index, length, seed, r.sec, r.nsec};
        for (int f = 0; f < 5; ++f)
            for (int b = 0; b < 4; ++b) header[4 * f + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
        for (uint32_t i = 0; i < length; ++i) model[(pos + i) % kRingSize] = static_cast<unsigned char>(msg[i]);
        for (uint32_t i = 0; i < 20; ++i) model[(pos + length + i) % kRingSize] = header[i];
        pos = (pos + length + 20) % kRingSize;
        ASSERT_EQ(cursor_position(2), pos) << index;
        ASSERT_EQ(std::memcmp(model.data(), ring_bytes(2), kRingSize), 0) << "after message " << index;
    }
    __tick = 0;
    EXPECT_EQ(GetLogCount(2), 3000u);
}

TEST_F(LogTest, LargestMessageFitsAndOneMoreIsReplacedByErrorAtLevelZero) {
    for (uint8_t level : {0, 1, 3}) {
        SCOPED_TRACE(int(level));
        SetUp();
        const std::string largest(16363, static_cast<char>('a' + level));
        ASSERT_EQ(log(level, largest), 1);
        const Read whole = read(level, 0);
        EXPECT_EQ(whole.result, 16363u);
        EXPECT_EQ(head(whole, 16363), largest);

        const uint32_t count0 = GetLogCount(0);
        const uint32_t count = GetLogCount(level);
        EXPECT_EQ(log(level, std::string(16364, 'z')), 0);
        EXPECT_EQ(GetLogCount(0), count0 + 1);
        if (level != 0) {
            EXPECT_EQ(GetLogCount(level), count);
        }
        const Read error = read(0, count0);
        EXPECT_EQ(error.result, 32u);
        EXPECT_EQ(head(error, 32), kTooBig);
        EXPECT_EQ(LogMessage(level, nullptr, 0xFFFFFFFFu), 0) << "the message is never read";
        // The largest message is still readable where the refusal left it.
        if (level != 0) {
            EXPECT_EQ(head(read(level, 0), 16363), largest);
        }
    }
}

// Messages of 1000 equal bytes make 1020-byte records, so the seventeenth
// record wraps from byte 16383 to byte 0.
class WrapTest : public LogTest {
protected:
    static std::string message(int i) { return std::string(1000, static_cast<char>('A' + i)); }
    void write(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(log(2, message(i)), 1);
    }
};

TEST_F(WrapTest, SeventeenMessagesKeepTheFirstHeaderButNotAllItsBytes) {
    write(17);
    // Record 16 starts at 16320 and wraps: its message reads back whole.
    EXPECT_EQ(cursor_position(2), (17 * 1020) % kRingSize);
    const Read wrapped = read(2, 16);
    EXPECT_EQ(wrapped.result, 1000u);
    EXPECT_EQ(head(wrapped, 1000), message(16));

    // Index 0 keeps its header; its first 956 bytes hold the last 936 bytes of
    // message 16 and that record's header.
    const Read first = read(2, 0);
    ASSERT_EQ(first.result, 1000u);
    EXPECT_EQ(first.bytes.substr(0, 936), std::string(936, 'A' + 16));
    const auto *hdr = reinterpret_cast<const unsigned char *>(first.bytes.data()) + 936;
    EXPECT_EQ(le32(hdr, 0), 16u);
    EXPECT_EQ(le32(hdr, 4), 1000u);
    EXPECT_EQ(first.bytes.substr(956, 44), std::string(44, 'A'));
    for (int i = 1; i < 16; ++i) EXPECT_EQ(head(read(2, i), 1000), message(i)) << i;
}

TEST_F(WrapTest, EighteenMessagesLoseTheFirstRecord) {
    write(18);
    EXPECT_EQ(read(2, 0).result, 0u);
    // Index 1 still has its header and its full length; record 17 (at 956)
    // has overwritten its first 956 bytes the same way.
    const Read second = read(2, 1);
    ASSERT_EQ(second.result, 1000u);
    EXPECT_EQ(second.bytes.substr(0, 936), std::string(936, 'A' + 17));
    EXPECT_EQ(second.bytes.substr(956, 44), std::string(44, 'B'));
    for (int i = 2; i < 18; ++i) EXPECT_EQ(head(read(2, i), 1000), message(i)) << i;
}

TEST_F(LogTest, HeaderThatWrapsIsSplitAndJoined) {
    __tick = 77;
    const std::string big(16354, 'x');
    ASSERT_EQ(log(3, big), 1);      // header 16354..16373, cursor 16374
    ASSERT_EQ(log(3, "hello"), 1);  // message 16374..16378, header 16379..16383 + 0..14
    __tick = 0;
    const unsigned char *ring = ring_bytes(3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ring) + 16374, 5), "hello");
    EXPECT_EQ(le32(ring, 16379), 1u);  // index in the last 4 bytes of the ring
    EXPECT_EQ(le32(ring, 16383), 5u);  // length split 1 + 3 bytes
    EXPECT_EQ(le32(ring, 3), 77u);     // tick after the wrap
    EXPECT_EQ(cursor_position(3), 15u);

    const Read newest = read(3, 1);
    EXPECT_EQ(newest.result, 5u);
    EXPECT_EQ(head(newest, 5), "hello");
    EXPECT_EQ(newest.tick, 77u);
    // The older record keeps its header; its first 15 bytes are gone.
    const Read older = read(3, 0);
    ASSERT_EQ(older.result, 16354u);
    EXPECT_EQ(older.bytes.substr(15, 16354 - 15), big.substr(15));
}

TEST_F(LogTest, CapacityLimitsTheCopyButNotTheResult) {
    ASSERT_EQ(log(1, "0123456789"), 1);
    const Read none = read(1, 0, 0);
    EXPECT_EQ(none.result, 10u);
    EXPECT_TRUE(untouched_after(none, 0));
    EXPECT_EQ(none.tick, 0u) << "the outputs are written";
    const Read part = read(1, 0, 4);
    EXPECT_EQ(part.result, 10u);
    EXPECT_EQ(head(part, 4), "0123");
    EXPECT_TRUE(untouched_after(part, 4));
}

TEST_F(LogTest, MissingRecordsReadAsZeroAndLeaveOutputsUntouched) {
    EXPECT_EQ(read(1, 0).result, 0u) << "empty log";
    ASSERT_EQ(log(1, "one"), 1);
    ASSERT_EQ(log(1, "two"), 1);
    for (uint32_t index : {GetLogCount(1), GetLogCount(1) + 5, 0xFFFFFFFFu}) {
        const Read r = read(1, index);
        EXPECT_EQ(r.result, 0u) << index;
        EXPECT_TRUE(untouched_after(r, 0));
        EXPECT_EQ(r.tick, kSentinel);
        EXPECT_EQ(r.sec, kSentinel);
        EXPECT_EQ(r.nsec, kSentinel);
    }
}

TEST_F(LogTest, EmptyMessageIsCountedAndReadsAsZeroWithOutputs) {
    __tick = 9;
    ASSERT_EQ(LogMessage(1, "", 0), 1);
    __tick = 0;
    EXPECT_EQ(GetLogCount(1), 1u);
    EXPECT_EQ(cursor_position(1), kHeaderSize);
    const Read r = read(1, 0);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.tick, 9u);
    EXPECT_NE(r.sec, kSentinel);
    EXPECT_TRUE(untouched_after(r, 0));
    // No bytes are read from an empty message, so it may come without any.
    ASSERT_EQ(LogMessage(1, nullptr, 0), 1);
    EXPECT_EQ(GetLogCount(1), 2u);
    EXPECT_EQ(cursor_position(1), 2 * kHeaderSize);
}

TEST_F(LogTest, ResetRestartsEveryLevelAtIndexZeroAndPositionZero) {
    for (uint8_t level = 0; level < 4; ++level) {
        ASSERT_EQ(log(level, "old message"), 1);
        ASSERT_EQ(log(level, "older"), 1);
    }
    ResetLogCount();
    for (uint8_t level = 0; level < 4; ++level) {
        EXPECT_EQ(GetLogCount(level), 0u);
        EXPECT_EQ(read(level, 0).result, 0u) << "old records are not readable";
    }
    ASSERT_EQ(log(2, "new"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ring_bytes(2)), 3), "new");
    EXPECT_EQ(le32(ring_bytes(2), 3), 0u);
    const Read r = read(2, 0);
    EXPECT_EQ(r.result, 3u);
    EXPECT_EQ(head(r, 3), "new");
    EXPECT_EQ(read(2, 1).result, 0u);
}

TEST_F(LogTest, LevelsAreIndependent) {
    for (uint8_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(int(level));
        std::array<uint32_t, 4> before{};
        for (uint8_t l = 0; l < 4; ++l) before[l] = GetLogCount(l);
        ASSERT_EQ(log(level, "level " + std::to_string(level)), 1);
        for (uint8_t l = 0; l < 4; ++l)
            EXPECT_EQ(GetLogCount(l), before[l] + (l == level ? 1 : 0)) << int(l);
    }
    for (uint8_t level = 0; level < 4; ++level)
        EXPECT_EQ(head(read(level, 0), 7), "level " + std::to_string(level));
}

TEST_F(LogTest, LevelsOutsideTheFourRingsAreRefusedAndTouchNothing) {
    ASSERT_EQ(log(0, "kept"), 1);
    std::vector<unsigned char> rings(sizeof LogBuff);
    std::memcpy(rings.data(), LogBuff, sizeof LogBuff);
    for (int level : {4, 5, 128, 255}) {
        SCOPED_TRACE(level);
        const auto l = static_cast<uint8_t>(level);
        EXPECT_EQ(log(l, "lost"), 0);
        EXPECT_EQ(log(l, std::string(20000, 'q')), 0) << "no refusal record either";
        EXPECT_EQ(GetLogCount(l), 0u);
        const Read r = read(l, 0);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.tick, kSentinel);
        EXPECT_TRUE(untouched_after(r, 0));
    }
    EXPECT_EQ(GetLogCount(0), 1u);
    for (uint8_t l = 1; l < 4; ++l) EXPECT_EQ(GetLogCount(l), 0u);
    EXPECT_EQ(std::memcmp(rings.data(), LogBuff, sizeof LogBuff), 0);
}

// A header whose length no writer could have stored is what a reader sees when
// the header is overwritten between its index and its length.
TEST_F(LogTest, HeaderWithImpossibleLengthIsTreatedAsGone) {
    ASSERT_EQ(log(1, "first record"), 1);
    ASSERT_EQ(log(1, "second"), 1);
    const uint32_t header0 = 12, header1 = 32 + 6;
    for (uint32_t bad : {16364u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        for (int i = 0; i < 4; ++i) ring_bytes(1)[header0 + 4 + i] = static_cast<unsigned char>(bad >> (8 * i));
        const Read r = read(1, 0);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.tick, kSentinel);
        EXPECT_TRUE(untouched_after(r, 0));
        EXPECT_EQ(head(read(1, 1), 6), "second");

        // The same length in the newest header ends every walk.
        for (int i = 0; i < 4; ++i) ring_bytes(1)[header1 + 4 + i] = static_cast<unsigned char>(bad >> (8 * i));
        EXPECT_EQ(read(1, 1).result, 0u);
        EXPECT_EQ(read(1, 0).result, 0u);
        for (int i = 0; i < 4; ++i) ring_bytes(1)[header1 + 4 + i] = static_cast<unsigned char>(6 >> (8 * i));
    }
}

// Once the chain of indices breaks, the bytes where the broken header stood
// are not a record, even when they happen to hold the wanted index.
TEST_F(WrapTest, BrokenChainIsNotReadEvenWhenTheBytesLookLikeTheWantedHeader) {
    write(18);
    // Record 18 starts at 1976 and covers the header of record 1 at 2020 with
    // its bytes 44 to 63: make them read as index 0, length 10.
    std::string forged = message(18);
    const unsigned char fake[8] = {0, 0, 0, 0, 10, 0, 0, 0};
    forged.replace(44, 8, reinterpret_cast<const char *>(fake), 8);
    ASSERT_EQ(log(2, forged), 1);
    EXPECT_EQ(le32(ring_bytes(2), 2020), 0u);
    EXPECT_EQ(read(2, 1).result, 0u);
    EXPECT_EQ(read(2, 0).result, 0u);
    EXPECT_EQ(head(read(2, 3), 1000), message(3));
}

}  // namespace
