// Internal declarations of the message log: the geometry of the level rings and
// the rings and cursors themselves. They are not exported; tests that link the
// module's objects statically use them to look at the exact bytes of a record
// and to damage a header the way a concurrent overwrite would.
#pragma once

#include <cstdint>

namespace plc::log {

inline constexpr unsigned kLevels = 4;
inline constexpr uint32_t kRingSize = 16384;
inline constexpr uint32_t kRingMask = kRingSize - 1;
inline constexpr uint32_t kHeaderSize = 20;
// A record must be shorter than the ring, so that the newest record never
// overwrites its own header.
inline constexpr uint32_t kMaxMessage = kRingSize - 1 - kHeaderSize;
static_assert(kMaxMessage == 16363);
static_assert((kRingSize & kRingMask) == 0, "the ring size is a power of two");

// Per level: low 32 bits the byte position at which the next record starts,
// high 32 bits the number of messages written since the last reset. The value
// is held in the signed type that AtomicCompareExchange64 takes; its bits are
// the unsigned pair.
alignas(8) extern int64_t LogCursor[kLevels];
extern unsigned char LogBuff[kLevels][kRingSize];

}  // namespace plc::log
