// Fuzz target: the message log's writer and reader.
//
// Each input is a program of operations on the four level rings: messages of
// any length (up to beyond the largest one) at any level number, resets, raw
// damage to ring bytes and raw cursor values (what a writer that is overtaken
// halfway through its copy, or a torn cursor, would leave behind), and reads of
// any index into caller buffers of every capacity. The caller buffers are heap
// blocks of exactly the requested capacity, so a copy beyond it is caught.
//
// A model of what was written follows every level whose ring and cursor only
// ever changed through LogMessage and ResetLogCount. For such a level every
// read must agree with the model: a record whose header is still in the ring
// reads back with its length, tick and time stamp, its bytes intact when the
// whole record is; an index never written reads back as nothing. Damaged
// levels are only held to the reader's own bounds: a length of at most the
// largest message, no write beyond the caller's buffer, outputs left alone
// when nothing is found.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "runtime/log.h"
#include "velmora_plc.h"

namespace {

using plc::log::kHeaderSize;
using plc::log::kLevels;
using plc::log::kMaxMessage;
using plc::log::kRingSize;

constexpr char kTooBig[] = "Logging error : message too big";

struct Record {
    uint32_t length;
    uint32_t tick;
    int64_t sec_before;
    int64_t sec_after;
    bool too_big_notice;  // the refusal notice logged in place of a long message
};

struct Level {
    std::vector<Record> records;  // index order, from the last reset on
    bool damaged = false;
};

Level levels[kLevels];
uint32_t op_counter = 0;

// The bytes of message `index` at `level`: a pattern that differs between
// levels, indexes and positions, so a misplaced or stale byte is noticed.
uint8_t pattern(unsigned level, uint32_t index, uint32_t j) {
    const uint32_t seed = index * 2654435761u + level * 40503u;
    return static_cast<uint8_t>(seed + j * 131u + (j >> 8) * 7u + 1u);
}

void log_message(fuzz::Input &in, bool large) {
    const uint8_t level = in.u8();
    const uint32_t length = large ? in.u16() % (kMaxMessage + 40) : in.u8();
    const unsigned target = level < kLevels ? level : 0;
    const uint32_t index = level < kLevels ? GetLogCount(level) : 0;
    std::vector<char> msg(length ? length : 1);
    for (uint32_t j = 0; j < length; ++j) msg[j] = static_cast<char>(pattern(target, index, j));

    uint32_t counts_before[kLevels];
    for (unsigned l = 0; l < kLevels; ++l) counts_before[l] = GetLogCount(static_cast<uint8_t>(l));
    __tick = ++op_counter;
    IEC_TIME before, after;
    PLC_GetTime(&before);
    const int stored = LogMessage(level, msg.data(), length);
    PLC_GetTime(&after);

    if (level >= kLevels) {
        // There are four rings; a call for any other level touches none.
        for (unsigned l = 0; l < kLevels; ++l) FUZZ_CHECK(GetLogCount(static_cast<uint8_t>(l)) == counts_before[l]);
        return;
    }
    if (length > kMaxMessage) {
        FUZZ_CHECK(stored == 0);
        // The long message is refused; the notice goes to level 0 instead.
        if (level != 0) FUZZ_CHECK(GetLogCount(level) == counts_before[level]);
        FUZZ_CHECK(GetLogCount(0) == counts_before[0] + 1);
        levels[0].records.push_back({sizeof kTooBig, op_counter, before.tv_sec, after.tv_sec, true});
        return;
    }
    FUZZ_CHECK(stored == 1);
    FUZZ_CHECK(GetLogCount(level) == counts_before[level] + 1);
    levels[level].records.push_back({length, op_counter, before.tv_sec, after.tv_sec, false});
}

// Reads one message and judges the result. idx is any index; capacity is the
// size of the caller's buffer.
void read_message(uint8_t level, uint32_t idx, uint32_t capacity) {
    auto *buf = static_cast<char *>(std::malloc(capacity ? capacity : 1));
    const uint32_t usable = capacity;
    std::memset(buf, 0xA5, capacity ? capacity : 1);
    uint32_t tick = 0xDEADBEEF, sec = 0xDEADBEEF, nsec = 0xDEADBEEF;
    const uint32_t got = GetLogMessage(level, idx, buf, usable, &tick, &sec, &nsec);
    FUZZ_CHECK(got <= kMaxMessage);

    if (level >= kLevels) {
        FUZZ_CHECK(got == 0);
        FUZZ_CHECK(tick == 0xDEADBEEF && sec == 0xDEADBEEF && nsec == 0xDEADBEEF);
        std::free(buf);
        return;
    }
    const Level &lv = levels[level];
    if (lv.damaged) {
        // Whatever is found, at most the buffer's capacity was copied (the
        // allocation is exact, so the sanitizer sees any byte beyond it).
        if (got == 0 && tick == 0xDEADBEEF) FUZZ_CHECK(sec == 0xDEADBEEF && nsec == 0xDEADBEEF);
        std::free(buf);
        return;
    }

    const uint32_t count = static_cast<uint32_t>(lv.records.size());
    FUZZ_CHECK(GetLogCount(level) == count);
    if (idx >= count) {
        FUZZ_CHECK(got == 0);
        FUZZ_CHECK(tick == 0xDEADBEEF && sec == 0xDEADBEEF && nsec == 0xDEADBEEF);
        std::free(buf);
        return;
    }
    // Bytes written after record idx: the records newer than it.
    uint64_t newer = 0;
    for (uint32_t k = idx + 1; k < count; ++k) newer += lv.records[k].length + kHeaderSize;
    const Record &r = lv.records[idx];
    const bool header_intact = newer <= kRingSize - kHeaderSize;
    const bool bytes_intact = newer + r.length + kHeaderSize <= kRingSize;
    if (!header_intact) {
        // An overwritten record may still seem to chain by accident (its old
        // place now holds bytes of newer records); only the bounds apply.
        std::free(buf);
        return;
    }
    FUZZ_CHECK(got == r.length);
    FUZZ_CHECK(tick == r.tick);
    FUZZ_CHECK(static_cast<int64_t>(static_cast<int32_t>(sec)) >= r.sec_before &&
               static_cast<int64_t>(static_cast<int32_t>(sec)) <= r.sec_after);
    FUZZ_CHECK(nsec % 1000000 == 0 && nsec < 1000000000u);
    const uint32_t copied = capacity < r.length ? capacity : r.length;
    if (bytes_intact) {
        std::vector<uint8_t> want(copied ? copied : 1);
        for (uint32_t j = 0; j < copied; ++j)
            want[j] = r.too_big_notice ? static_cast<uint8_t>(kTooBig[j]) : pattern(level, idx, j);
        FUZZ_CHECK(std::memcmp(buf, want.data(), copied) == 0);
    }
    // Nothing is written past the message, not even a terminating zero.
    static const std::vector<uint8_t> untouched(kRingSize + 64, 0xA5);
    FUZZ_CHECK(std::memcmp(buf + copied, untouched.data(), capacity - copied) == 0);
    std::free(buf);
}

void reset_all() {
    ResetLogCount();
    for (auto &lv : levels) {
        lv.records.clear();
        lv.damaged = false;
    }
    for (unsigned l = 0; l < kLevels; ++l) FUZZ_CHECK(GetLogCount(static_cast<uint8_t>(l)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    reset_all();
    // The rings start each input with the bytes the previous one left, as
    // after a reset in a running module.
    unsigned ops = 0;
    while (!in.empty() && ops++ < 4096) {
        switch (in.u8() % 8) {
            case 0: log_message(in, false); break;
            case 1: log_message(in, true); break;
            case 2:
                ResetLogCount();
                for (auto &lv : levels) {
                    lv.records.clear();
                    lv.damaged = false;
                }
                break;
            case 3: {
                // Raw bytes over part of a ring, as a writer overtaken in the
                // middle of its copy leaves them.
                const unsigned level = in.u8() % kLevels;
                const uint32_t pos = in.u16();
                const std::vector<uint8_t> bytes = in.bytes(in.u8());
                for (size_t j = 0; j < bytes.size(); ++j)
                    plc::log::ring_bytes(level)[(pos + j) % kRingSize] = bytes[j];
                levels[level].damaged = true;
                break;
            }
            case 4: {
                // Any cursor value, position bits beyond the ring included.
                const unsigned level = in.u8() % kLevels;
                plc::log::LogCursor[level] = static_cast<int64_t>(in.u64());
                levels[level].damaged = true;
                break;
            }
            case 5: {
                const uint8_t level = in.u8();
                const uint32_t idx = in.u32();
                read_message(level, idx, in.u16() % (kRingSize + 64));
                break;
            }
            case 6: {
                // An index close to the newest one, where the records are.
                const uint8_t level = in.u8() % (kLevels + 1);
                const uint32_t back = in.u8();
                const uint32_t count = GetLogCount(level);
                read_message(level, count - 1 - back, in.u8() % 2 ? in.u8() : kRingSize);
                break;
            }
            default: {
                // A header written over a record boundary: a torn index and
                // length at the place the newest header should be.
                const unsigned level = in.u8() % kLevels;
                const uint32_t cursor = static_cast<uint32_t>(plc::log::LogCursor[level]);
                const uint32_t at = (cursor - kHeaderSize + (in.u8() % 8)) % kRingSize;
                const uint32_t value = in.u32();
                for (uint32_t j = 0; j < 4; ++j)
                    plc::log::ring_bytes(level)[(at + j) % kRingSize] = static_cast<uint8_t>(value >> (8 * j));
                levels[level].damaged = true;
                break;
            }
        }
    }
    // Every index of every undamaged level, read back with a full buffer, and
    // the newest ones with a short one too.
    for (unsigned l = 0; l < kLevels; ++l) {
        if (levels[l].damaged) continue;
        const uint32_t count = GetLogCount(static_cast<uint8_t>(l));
        // Records take at least 20 bytes, so no more than 820 fit in a ring.
        for (uint32_t i = 0; i <= count && i < 830; ++i) {
            read_message(static_cast<uint8_t>(l), count - i, kRingSize);
            if (i < 8) read_message(static_cast<uint8_t>(l), count - i, 7);
        }
    }
    return 0;
}
