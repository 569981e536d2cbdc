// Internal view of the Python bridge, for the units of the module and for tests
// that link its objects statically. Nothing here is exported.
#pragma once

#include <cstdint>

namespace plc::py {

// Bits of the bridge's state word.
inline constexpr uint32_t kScanHoldsLock = 0x01;  // this scan holds the Python lock
inline constexpr uint32_t kRequestPosted = 0x02;  // a block posted during this scan
inline constexpr uint32_t kShutdown = 0x04;       // the module is shutting down

// The bridge's state word as the host thread would read it.
uint32_t python_state();

}  // namespace plc::py
