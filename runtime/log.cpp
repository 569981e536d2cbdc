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
// byte is therefore accessed as a relaxed atomic and every cursor as an atomic
// 64-bit value: a reader that races a writer may see a mixture of old and new
// bytes, but only as a defined value that the index checks reject.
#include <atomic>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/log.h"

namespace plc::log {

alignas(8) int64_t LogCursor[kLevels];
unsigned char LogBuff[kLevels][kRingSize];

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

struct Header {
    uint32_t index;
    uint32_t length;
    uint32_t tick;
    uint32_t seconds;
    uint32_t nanoseconds;
};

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
inline uint32_t get_le32(const unsigned char *src) {
    return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
           static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
}

// Copies n bytes into the ring from position pos on, continuing at byte 0 when
// the copy crosses the ring's last byte.
void ring_write(unsigned char *ring, uint32_t pos, const unsigned char *src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        std::atomic_ref<unsigned char>(ring[(pos + i) & kRingMask])
            .store(src[i], std::memory_order_relaxed);
}

// Copies n bytes out of the ring from position pos on, wrapping the same way.
void ring_read(const unsigned char *ring, uint32_t pos, unsigned char *dst, uint32_t n) {
    auto *r = const_cast<unsigned char *>(ring);
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = std::atomic_ref<unsigned char>(r[(pos + i) & kRingMask])
                     .load(std::memory_order_relaxed);
}

uint32_t ring_read_le32(const unsigned char *ring, uint32_t pos) {
    unsigned char b[4];
    ring_read(ring, pos, b, 4);
    return get_le32(b);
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

    const uint32_t pos = position_of(seen) & kRingMask;
    put_le32(header + kIndexOffset, count_of(seen));
    unsigned char *ring = LogBuff[level];
    ring_write(ring, pos, msg, length);
    const uint32_t header_pos = (pos + length) & kRingMask;
    ring_write(ring, header_pos + kLengthOffset, header + kLengthOffset,
               kHeaderSize - kLengthOffset);
    // The index is stored last, behind a release fence: a reader that finds
    // the index it expects (and fences after reading it) also sees the rest of
    // this header and the message bytes, unless a newer record has overwritten
    // them since.
    std::atomic_thread_fence(std::memory_order_release);
    ring_write(ring, header_pos + kIndexOffset, header + kIndexOffset, 4);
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
    const unsigned char *ring = LogBuff[level];

    uint32_t expected = count_of(cursor);
    uint32_t header_pos = (position_of(cursor) - kHeaderSize) & kRingMask;
    uint32_t length = 0;
    for (;;) {
        const uint32_t index = ring_read_le32(ring, header_pos + kIndexOffset);
        // Pairs with the writer's release fence before its index bytes: once
        // the expected index is seen, the rest of that record is visible.
        std::atomic_thread_fence(std::memory_order_acquire);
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
    ring_read(ring, (header_pos - length) & kRingMask, reinterpret_cast<unsigned char *>(buf), n);
    return length;
}

PLC_API void ResetLogCount(void) {
    for (unsigned level = 0; level < kLevels; ++level)
        std::atomic_ref<int64_t>(LogCursor[level]).store(0, std::memory_order_relaxed);
}

}  // extern "C"
