// The message log: one ring of records per level, written by any thread without
// a lock and read back by the host by message index.
//
// A writer reserves its record with one 64-bit compare-and-exchange on the
// level's cursor, which hands it both its byte region and its index, and then
// copies the message and the header without any lock. A reader starts at the
// cursor, which always points just past the newest header, and walks back from
// header to header. Every header carries its message index, so a record that
// has been overwritten, or that is reserved but not yet copied, shows up as an
// index that is not the one expected and ends the walk.
//
// Writers and readers touch the same ring bytes at the same time. Every ring
// word is therefore accessed as a relaxed atomic and every cursor as an atomic
// 64-bit value: a reader that races a writer may see a mixture of old and new
// bytes, but only as a defined value that the index checks reject.
#include <atomic>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/log.h"

namespace plc::log {

alignas(64) int64_t LogCursor[kLevels];
alignas(64) Word LogBuff[kLevels][kRingWords];

}  // namespace plc::log

namespace {

using namespace plc::log;

// Header layout: index, length, tick, seconds, nanoseconds, each 32-bit
// little-endian, at these offsets from the header's first byte.
constexpr uint32_t kIndexOffset = 0;
constexpr uint32_t kLengthOffset = 4;
constexpr uint32_t kTickOffset = 8;
constexpr uint32_t kSecondsOffset = 12;
constexpr uint32_t kNanosecondsOffset = 16;
static_assert(kNanosecondsOffset + 4 == kHeaderSize);

constexpr char kTooBigText[] = "Logging error : message too big";
// The refusal is logged with its terminating zero: 31 characters and one zero.
static_assert(sizeof kTooBigText == 32);

inline uint32_t position_of(uint64_t cursor) { return static_cast<uint32_t>(cursor); }
inline uint32_t count_of(uint64_t cursor) { return static_cast<uint32_t>(cursor >> 32); }
inline uint64_t make_cursor(uint32_t position, uint32_t count) {
    return (static_cast<uint64_t>(count) << 32) | position;
}

inline uint64_t load_cursor(unsigned level) {
    return static_cast<uint64_t>(
        std::atomic_ref<int64_t>(LogCursor[level]).load(std::memory_order_relaxed));
}

inline void put_le32(unsigned char *dst, uint32_t v) {
    dst[0] = static_cast<unsigned char>(v);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v >> 16);
    dst[3] = static_cast<unsigned char>(v >> 24);
}

// Stores a word that the record fills.
inline void store_word(Word *ring, uint32_t word, Word value,
                       std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<Word>(ring[word % kRingWords]).store(value, order);
}

// Stores the record's bytes of a word (those of mask) that it may share with
// the record before or after it. The other writer may be filling its own bytes
// of the same word at this moment, so the word is merged, never overwritten.
inline void merge_word(Word *ring, uint32_t word, Word value, Word mask,
                       std::memory_order order = std::memory_order_relaxed) {
    if (mask == ~Word{0}) {
        store_word(ring, word, value, order);
        return;
    }
    std::atomic_ref<Word> w(ring[word % kRingWords]);
    Word old = w.load(std::memory_order_relaxed);
    while (!w.compare_exchange_weak(old, (old & ~mask) | (value & mask), order,
                                    std::memory_order_relaxed)) {
    }
}

inline Word load_word(const void *src) {
    Word v;
    std::memcpy(&v, src, kWordSize);
    return v;
}

// Copies n bytes out of the ring from position pos on, continuing at byte 0
// when the copy crosses the ring's last byte.
void ring_read(const Word *ring, uint32_t pos, unsigned char *dst, uint32_t n,
               std::memory_order order = std::memory_order_relaxed) {
    auto *r = const_cast<Word *>(ring);
    pos &= kRingMask;
    while (n > 0) {
        const uint32_t offset = pos % kWordSize;
        const uint32_t chunk = n < kWordSize - offset ? n : kWordSize - offset;
        const Word v = std::atomic_ref<Word>(r[pos / kWordSize]).load(order);
        std::memcpy(dst, reinterpret_cast<const unsigned char *>(&v) + offset, chunk);
        dst += chunk;
        n -= chunk;
        pos = (pos + chunk) & kRingMask;
    }
}

// Reads the 32-bit little-endian field at ring position pos from the one or
// two words that hold it.
//
// A field split over two words is read high word first. For the index this
// order matters: the writer stores the high word before the low one, so a
// reader that then finds the low word it expects has synchronised with the
// writer's last store (see append), whatever it read of the high word.
uint32_t ring_read_le32(const Word *ring, uint32_t pos,
                        std::memory_order order = std::memory_order_relaxed) {
    auto *r = const_cast<Word *>(ring);
    pos &= kRingMask;
    const uint32_t offset = pos % kWordSize;
    if (offset + 4 <= kWordSize)
        return static_cast<uint32_t>(std::atomic_ref<Word>(r[pos / kWordSize]).load(order) >> (8 * offset));
    const Word high = std::atomic_ref<Word>(r[(pos / kWordSize + 1) % kRingWords]).load(order);
    const Word low = std::atomic_ref<Word>(r[pos / kWordSize]).load(order);
    return static_cast<uint32_t>((low >> (8 * offset)) | (high << (8 * (kWordSize - offset))));
}

// Appends one record to a level that is known to be valid, with a length that
// is known to fit.
void append(unsigned level, const unsigned char *msg, uint32_t length) {
    // The time stamp is taken before the reservation, so under concurrent
    // writers the order of indices need not follow the order of time stamps.
    IEC_TIME now;
    PLC_GetTime(&now);
    unsigned char header[kHeaderSize];
    put_le32(header + kLengthOffset, length);
    put_le32(header + kTickOffset, plc::relaxed_load(__tick));
    put_le32(header + kSecondsOffset, static_cast<uint32_t>(now.tv_sec));
    put_le32(header + kNanosecondsOffset, static_cast<uint32_t>(now.tv_nsec));

    auto *cursor = &LogCursor[level];
    uint64_t seen = load_cursor(level);
    for (;;) {
        const uint32_t pos = position_of(seen) & kRingMask;
        const uint32_t count = count_of(seen);
        const uint64_t next = make_cursor((pos + length + kHeaderSize) & kRingMask, count + 1);
        const auto found = static_cast<uint64_t>(AtomicCompareExchange64(
            cursor, static_cast<int64_t>(seen), static_cast<int64_t>(next)));
        if (found == seen) break;
        seen = found;
    }
    put_le32(header + kIndexOffset, count_of(seen));

    // The record is copied word by word; word i of the record begins at
    // record offset i * kWordSize - lead. The words that hold the index are
    // stored last, with release order, the low one after the high one: a
    // reader that finds the index it expects (loading it with acquire order)
    // also sees the rest of this record, unless a newer record has
    // overwritten it since.
    Word *ring = LogBuff[level];
    const uint32_t pos = position_of(seen) & kRingMask;
    const uint32_t lead = pos % kWordSize;
    const uint32_t first_word = pos / kWordSize;
    const uint32_t size = length + kHeaderSize;
    const uint32_t words = (lead + size + kWordSize - 1) / kWordSize;
    const uint32_t index_first = (lead + length) / kWordSize;
    const uint32_t index_last = (lead + length + 3) / kWordSize;

    // When the index is split over two words, a reader could pair the high
    // word this writer has already stored with a low word still holding
    // older bytes; since neighbouring indexes differ only in their low bytes,
    // such a mix could read as the expected index while the low word's other
    // bytes are not yet this record's. So the index bytes of the low word are
    // first set to a value that can never match, and the low word is stored
    // last: a reader that finds the expected low bytes has read that last
    // store and sees the whole record.
    if (index_last != index_first) {
        const uint32_t in_low = kWordSize - (lead + length) % kWordSize;  // index bytes in the low word
        unsigned char poison[kWordSize] = {};
        const uint32_t never = ~count_of(seen);
        for (uint32_t b = 0; b < in_low; ++b)
            poison[kWordSize - in_low + b] = static_cast<unsigned char>(never >> (8 * b));
        // The word is this record's alone unless the record starts inside
        // it; its other bytes of this record are rewritten by the final store.
        const Word mask = index_first == 0 ? ~Word{0} << (8 * lead) : ~Word{0};
        merge_word(ring, first_word + index_first, load_word(poison), mask);
    }

    // The words from the one holding the header's first byte to the end are
    // composed in a small buffer laid out on the word grid: the last message
    // bytes before the header, the header, and zeros around them.
    const int64_t tail_start = static_cast<int64_t>(index_first) * kWordSize - lead;
    unsigned char tail[3 * kWordSize + kHeaderSize] = {};
    const uint32_t tail_msg = tail_start < 0 ? 0 : static_cast<uint32_t>(tail_start);
    unsigned char *t = tail + (tail_start < 0 ? lead : 0);
    if (length > tail_msg) std::memcpy(t, msg + tail_msg, length - tail_msg);
    std::memcpy(t + (length - tail_msg), header, kHeaderSize);
    const auto tail_word = [&](uint32_t i, std::memory_order order) {
        const int64_t k0 = static_cast<int64_t>(i) * kWordSize - lead;
        const Word value = load_word(tail + (k0 - tail_start));
        // Bytes below record offset 0 and at or above the record's end belong
        // to the neighbouring records.
        const uint32_t low = k0 < 0 ? static_cast<uint32_t>(-k0) : 0;
        const int64_t over = k0 + kWordSize - size;
        const uint32_t high = over > 0 ? static_cast<uint32_t>(over) : 0;
        const Word mask = (~Word{0} << (8 * low)) & (~Word{0} >> (8 * high));
        merge_word(ring, first_word + i, value, mask, order);
    };

    // Words before the header hold message bytes only; the first of them may
    // start inside the previous record's last word.
    for (uint32_t i = 0; i < index_first; ++i) {
        if (i == 0 && lead != 0) {
            unsigned char first[kWordSize] = {};
            std::memcpy(first + lead, msg, kWordSize - lead);
            merge_word(ring, first_word, load_word(first), ~Word{0} << (8 * lead));
        } else {
            store_word(ring, first_word + i, load_word(msg + (i * kWordSize - lead)));
        }
    }
    for (uint32_t i = index_last + 1; i < words; ++i) tail_word(i, std::memory_order_relaxed);
    if (index_last != index_first) tail_word(index_last, std::memory_order_release);
    tail_word(index_first, std::memory_order_release);
}

}  // namespace

extern "C" {

PLC_API int LogMessage(uint8_t level, const char *buf, uint32_t size) {
    // There are four rings; a call for any other level is refused and touches
    // nothing.
    if (level >= kLevels) return 0;
    if (size > kMaxMessage) {
        append(0, reinterpret_cast<const unsigned char *>(kTooBigText), sizeof kTooBigText);
        return 0;
    }
    append(level, reinterpret_cast<const unsigned char *>(buf), size);
    return 1;
}

PLC_API uint32_t GetLogCount(uint8_t level) {
    if (level >= kLevels) return 0;
    return count_of(load_cursor(level));
}

PLC_API uint32_t GetLogMessage(uint8_t level, uint32_t msgidx, char *buf, uint32_t max_size,
                               uint32_t *tick, uint32_t *tv_sec, uint32_t *tv_nsec) {
    if (level >= kLevels) return 0;
    const uint64_t cursor = load_cursor(level);
    if (cursor == 0) return 0;
    const Word *ring = LogBuff[level];

    uint32_t expected = count_of(cursor);
    uint32_t header_pos = (position_of(cursor) - kHeaderSize) & kRingMask;
    uint32_t length = 0;
    for (;;) {
        // Pairs with the writer's release stores of its index words: once the
        // expected index is seen, the rest of that record is visible.
        const uint32_t index =
            ring_read_le32(ring, header_pos + kIndexOffset, std::memory_order_acquire);
        --expected;
        if (index != expected) return 0;
        length = ring_read_le32(ring, header_pos + kLengthOffset);
        // No writer stores a length above the largest message. Such a length
        // means that the header is being overwritten while it is read, so the
        // record is gone just as if its index no longer matched.
        if (length > kMaxMessage) return 0;
        if (index <= msgidx) break;
        header_pos = (header_pos - kHeaderSize - length) & kRingMask;
    }
    if (expected != msgidx) return 0;

    *tick = ring_read_le32(ring, header_pos + kTickOffset);
    *tv_sec = ring_read_le32(ring, header_pos + kSecondsOffset);
    *tv_nsec = ring_read_le32(ring, header_pos + kNanosecondsOffset);
    const uint32_t n = max_size < length ? max_size : length;
    ring_read(ring, header_pos - length, reinterpret_cast<unsigned char *>(buf), n);
    return length;
}

PLC_API void ResetLogCount(void) {
    for (unsigned level = 0; level < kLevels; ++level)
        std::atomic_ref<int64_t>(LogCursor[level]).store(0, std::memory_order_relaxed);
}

}  // extern "C"
