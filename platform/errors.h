// The error codes that the platform layer itself reports through
// last_error(). They are Win32's own, so the kernel's messages ("SetWaitableTimer
// failed (%d)" and the like) read the same on every platform, and each
// platform file sets them through the one setter below.
#pragma once

#include <cstdint>

namespace plat {

namespace errors {
inline constexpr int32_t kInvalidHandle = 6;      // ERROR_INVALID_HANDLE
inline constexpr int32_t kNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY
inline constexpr int32_t kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr int32_t kTooManyPosts = 298;     // ERROR_TOO_MANY_POSTS
}  // namespace errors

// Sets the code that last_error() reports on the calling thread.
void set_last_error(int32_t code);

}  // namespace plat
