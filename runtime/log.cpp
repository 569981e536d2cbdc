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
// A field split over two words is read high word first. For the index, read
// with acquire order, this order matters: the writer stores the high word
// before the low one, so a reader that then finds the low word it expects has
// synchronised with the writer's last store, whatever it read of the high
// word (see "Appending a record" below).
uint32_t ring_read_le32(const Word *ring, uint32_t pos,
                        std::memory_order order = std::memory_order_relaxed) {
    auto *r = const_cast<Word *>(ring);
    pos &= kRingMask;
    const uint32_t offset = pos % kWordSize;
    // [read:B] alone, for a field within one word. Pairs with [publish:B].
    if (offset + 4 <= kWordSize)
        return static_cast<uint32_t>(std::atomic_ref<Word>(r[pos / kWordSize]).load(order) >> (8 * offset));
    // [read:A] Pairs with [publish:A]; then [read:B], which pairs with [publish:B].
    const Word high = std::atomic_ref<Word>(r[(pos / kWordSize + 1) % kRingWords]).load(order);
    const Word low = std::atomic_ref<Word>(r[pos / kWordSize]).load(order);
    return static_cast<uint32_t>((low >> (8 * offset)) | (high << (8 * (kWordSize - offset))));
}

// Appending a record
//
// A record is its message bytes followed by its 20-byte header, and it may
// run across the ring's end. The header's first field, the message index, is
// what readers test, so it is stored last. Below, a record with a 12-byte
// message that starts at ring byte 16370, on the 8-byte words of a 64-bit
// build (a 32-bit build has 4-byte words; the scheme is the same): its index
// straddles the wrap, its low bytes in the ring's last word and its high
// bytes in word 0.
//
//   word    2046 (first_word)       2047 (index_first)      0 (index_last)          1                       2
//          +-----------------------+-----------------------+-----------------------+-----------------------+-----------------------+
//          |pp pp m0 m1 m2 m3 m4 m5|m6 m7 m8 m9 mA mB i0 i1|i2 i3 l0 l1 l2 l3 t0 t1|t2 t3 s0 s1 s2 s3 n0 n1|n2 n3 xx xx xx xx xx xx|
//          +-----------------------+-----------------------+-----------------------+-----------------------+-----------------------+
//   byte    16368                   16376             16383|0                       8                       16    18
//
//   pp  the previous record's last bytes      m0-mB  the message
//   i   index   l  length   t  tick   s  seconds   n  nanoseconds (each little-endian)
//   xx  not this record's: the next record starts at 18, where the cursor now points
//
// The steps, in the order they store:
//
//   reserve  The cursor moves from 16370 to 18 and its count goes up by one,
//            in one compare-and-exchange; the count it replaced is the index.
//   copy     [copy:A] Word 2047 first gets bytes that no index can match in
//            i0 i1 (the index split over two words only). Then word 2046
//            (merged: pp are not this record's), then words 1 and 2 (merged:
//            xx are not), all relaxed.
//   publish  [publish:A] word 0, then [publish:B] word 2047, both release.
//
// A reader (GetLogMessage) looks for the header 20 bytes before the cursor,
// at 16382, and loads the index high word first, [read:A] word 0, then
// [read:B] word 2047, both acquire. When [read:B] returns the bytes stored by
// [publish:B], the reader sees every other store of this record. When it
// returns anything else, the index does not match and the record is not
// read: an older record's bytes carry an older index, and if [read:A]
// returned word 0 as [publish:A] stored it, the reader sees [copy:A] as well,
// so [read:B] returns the unmatchable bytes or the final ones, never the
// bytes of the record that was there before. Neighbouring indexes differ only
// in their low bytes, so without [copy:A] an older low word paired with this
// record's high word could read as the expected index. When the index lies
// in one word, [copy:A] and [publish:A] fall away and [read:B] is the only
// load.

// Where a reserved record lies on the ring's word grid.
struct Placement {
    Word *ring;
    uint32_t index;        // the record's message index
    uint32_t length;       // message bytes
    uint32_t size;         // message and header bytes
    uint32_t lead;         // offset of the record's first byte within its word
    uint32_t first_word;   // the word holding the record's first byte
    uint32_t words;        // how many words the record touches
    uint32_t index_first;  // the record words (counted from first_word) that
    uint32_t index_last;   // hold the index field: one word, or two
    bool index_split() const { return index_last != index_first; }
};

// The words from index_first to the record's end, composed in a buffer laid
// out on the word grid: the last message bytes before the header, the
// header, and zeros around them.
struct Tail {
    int64_t start;  // record offset of bytes[0]; negative when the record starts in that word
    unsigned char bytes[3 * kWordSize + kHeaderSize];
};

// reserve: one compare-and-exchange on the level's cursor moves its position
// past the record and counts the record. The value it replaced tells where
// the record starts and which index it has.
uint64_t reserve(unsigned level, uint32_t length) {
    auto *cursor = &LogCursor[level];
    uint64_t seen = load_cursor(level);
    for (;;) {
        const uint32_t pos = position_of(seen) & kRingMask;
        const uint32_t count = count_of(seen);
        const uint64_t next = make_cursor((pos + length + kHeaderSize) & kRingMask, count + 1);
        const auto found = static_cast<uint64_t>(AtomicCompareExchange64(
            cursor, static_cast<int64_t>(seen), static_cast<int64_t>(next)));
        if (found == seen) return seen;
        seen = found;
    }
}

Placement place(unsigned level, uint64_t reserved, uint32_t length) {
    Placement at{};
    at.ring = LogBuff[level];
    at.index = count_of(reserved);
    at.length = length;
    at.size = length + kHeaderSize;
    const uint32_t pos = position_of(reserved) & kRingMask;
    at.lead = pos % kWordSize;
    at.first_word = pos / kWordSize;
    at.words = (at.lead + at.size + kWordSize - 1) / kWordSize;
    at.index_first = (at.lead + length) / kWordSize;
    at.index_last = (at.lead + length + 3) / kWordSize;
    return at;
}

Tail compose_tail(const Placement &at, const unsigned char *msg, const unsigned char (&header)[kHeaderSize]) {
    Tail tail{};
    tail.start = static_cast<int64_t>(at.index_first) * kWordSize - at.lead;
    const uint32_t tail_msg = tail.start < 0 ? 0 : static_cast<uint32_t>(tail.start);
    unsigned char *t = tail.bytes + (tail.start < 0 ? at.lead : 0);
    if (at.length > tail_msg) std::memcpy(t, msg + tail_msg, at.length - tail_msg);
    std::memcpy(t + (at.length - tail_msg), header, kHeaderSize);
    return tail;
}

// Stores record word i (index_first or later) from the tail buffer. Bytes
// below record offset 0 and at or above the record's end belong to the
// neighbouring records and are left as they are.
void store_tail_word(const Placement &at, const Tail &tail, uint32_t i, std::memory_order order) {
    const int64_t k0 = static_cast<int64_t>(i) * kWordSize - at.lead;
    const Word value = load_word(tail.bytes + (k0 - tail.start));
    const uint32_t low = k0 < 0 ? static_cast<uint32_t>(-k0) : 0;
    const int64_t over = k0 + kWordSize - at.size;
    const uint32_t high = over > 0 ? static_cast<uint32_t>(over) : 0;
    const Word mask = (~Word{0} << (8 * low)) & (~Word{0} >> (8 * high));
    merge_word(at.ring, at.first_word + i, value, mask, order);
}

// [copy:A] Sets the index bytes of the index's low word to the complement of
// the record's index, which can never match it. The word is this record's
// alone unless the record starts inside it; its other bytes of this record
// are rewritten by [publish:B].
void hide_index(const Placement &at) {
    const uint32_t in_low = kWordSize - (at.lead + at.length) % kWordSize;  // index bytes in the low word
    unsigned char poison[kWordSize] = {};
    const uint32_t never = ~at.index;
    for (uint32_t b = 0; b < in_low; ++b)
        poison[kWordSize - in_low + b] = static_cast<unsigned char>(never >> (8 * b));
    const Word mask = at.index_first == 0 ? ~Word{0} << (8 * at.lead) : ~Word{0};
    merge_word(at.ring, at.first_word + at.index_first, load_word(poison), mask);
}

// copy: every word of the record but those that hold the index, relaxed.
// Words before the header hold message bytes only; the first of them may
// start inside the previous record's last word.
void copy(const Placement &at, const Tail &tail, const unsigned char *msg) {
    if (at.index_split()) hide_index(at);
    for (uint32_t i = 0; i < at.index_first; ++i) {
        if (i == 0 && at.lead != 0) {
            unsigned char first[kWordSize] = {};
            std::memcpy(first + at.lead, msg, kWordSize - at.lead);
            merge_word(at.ring, at.first_word, load_word(first), ~Word{0} << (8 * at.lead));
        } else {
            store_word(at.ring, at.first_word + i, load_word(msg + (i * kWordSize - at.lead)));
        }
    }
    for (uint32_t i = at.index_last + 1; i < at.words; ++i) store_tail_word(at, tail, i, std::memory_order_relaxed);
}

// publish: the index words, high before low, each with release order.
void publish(const Placement &at, const Tail &tail) {
    // [publish:A] Pairs with [read:A]: a reader whose acquire load returns
    // this word sees [copy:A], so its [read:B] returns the unmatchable bytes
    // or those of [publish:B].
    if (at.index_split()) store_tail_word(at, tail, at.index_last, std::memory_order_release);
    // [publish:B] The record's last store. Pairs with [read:B]: a reader
    // whose acquire load returns this word finds the index it expects and
    // sees the whole record, unless a newer record has overwritten it since.
    store_tail_word(at, tail, at.index_first, std::memory_order_release);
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

    const Placement at = place(level, reserve(level, length), length);
    put_le32(header + kIndexOffset, at.index);
    const Tail tail = compose_tail(at, msg, header);
    copy(at, tail, msg);
    publish(at, tail);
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
        // [read:A] and [read:B], acquire: they pair with the writer's
        // [publish:A] and [publish:B], so once the expected index is seen the
        // rest of that record is visible.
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
