// The numeric conversions of the controller scan.
#pragma once

#include <cmath>
#include <cstdint>

#include "velmora_plc.h"

namespace plc::app {

// 2^(i - 1) for the 1-based bit i, computed with the math library's pow in
// double precision.
inline double bit_power(int i) { return std::pow(2.0, static_cast<double>(i - 1)); }

// REAL to DWORD: rounding to the nearest integer with ties to even, then the
// low 32 bits. A negative value or a NaN gives 0. The half is added in double
// precision, where it is exact for every REAL. A REAL of 2^63 or more is a
// multiple of 2^40, so its low 32 bits are 0; answering that directly keeps
// the 64-bit truncation within range.
inline IEC_DWORD real_to_dword(IEC_REAL x) {
    if (!(x >= 0.0f)) return 0;
    const double y = static_cast<double>(x) + 0.5;
    if (y >= 9223372036854775808.0) return 0;
    auto n = static_cast<int64_t>(y);
    if (static_cast<double>(n) == y) n &= ~int64_t{1};
    return static_cast<IEC_DWORD>(static_cast<uint64_t>(n));
}

}  // namespace plc::app
