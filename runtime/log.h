// Internal declarations of the message log: the geometry of the level rings and
// the rings and cursors themselves. They are not exported; tests that link the
// module's objects statically use them to look at the exact bytes of a record
// and to damage a header the way a concurrent overwrite would.
#pragma once

#include <bit>
#include <cstdint>

#include "velmora_plc.h"

namespace plc::log {

inline constexpr unsigned kLevels = PLC_LOG_LEVEL_COUNT;
inline constexpr uint32_t kRingSize = PLC_LOG_RING_SIZE;
inline constexpr uint32_t kRingMask = kRingSize - 1;
inline constexpr uint32_t kHeaderSize = 20;
// A record must be shorter than the ring, so that the newest record never
// overwrites its own header.
inline constexpr uint32_t kMaxMessage = kRingSize - 1 - kHeaderSize;
static_assert(kMaxMessage == 16363);
static_assert((kRingSize & kRingMask) == 0, "the ring size is a power of two");

// The rings are held as machine words, so that writers and readers move a
// record with a few word-sized atomic accesses rather than one per byte. Byte
// p of a ring is the byte at offset p of the ring's memory, which on this
// little-endian machine is byte p % sizeof(Word) of word p / sizeof(Word).
using Word = std::uintptr_t;
inline constexpr uint32_t kWordSize = sizeof(Word);
inline constexpr uint32_t kRingWords = kRingSize / kWordSize;
static_assert(std::endian::native == std::endian::little);
static_assert(kRingSize % kWordSize == 0, "a ring wraps at a word boundary");

// Per level: low 32 bits the byte position at which the next record starts,
// high 32 bits the number of messages written since the last reset. The value
// is held in the signed type that AtomicCompareExchange64 takes; its bits are
// the unsigned pair. The cursors sit on a cache line of their own, away from
// the scan's data.
alignas(64) extern int64_t LogCursor[kLevels];
alignas(64) extern Word LogBuff[kLevels][kRingWords];

// The bytes of one level's ring, for code that runs while nothing logs.
inline unsigned char *ring_bytes(unsigned level) {
    return reinterpret_cast<unsigned char *>(LogBuff[level]);
}

}  // namespace plc::log
