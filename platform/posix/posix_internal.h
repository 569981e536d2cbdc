// What the POSIX files of the platform layer share among themselves.
#pragma once

#include <cstdint>

namespace plat::posix {

// Sets the error code that last_error() reports on this thread.
void set_error(int32_t code);

// The monotonic clock in nanoseconds, the clock every timed wait runs on.
int64_t now_ns();

}  // namespace plat::posix
