// What the POSIX files of the platform layer share among themselves.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>
#include <cstdint>
#include <ctime>

namespace plat::posix {

// The monotonic clock in nanoseconds, the clock every timed wait runs on.
int64_t now_ns();

// The futex system call, with a time limit in the build's own timespec. A
// 32-bit build with a 64-bit time_t (as the i386 build is) needs the call
// that reads that form: the plain one would read a 32-bit one.
inline long futex(void *word, int op, uint32_t value, const timespec *limit, uint32_t bitset) {
#ifdef SYS_futex_time64
    if constexpr (sizeof(time_t) > sizeof(long)) return syscall(SYS_futex_time64, word, op, value, limit, nullptr, bitset);
#endif
    return syscall(SYS_futex, word, op, value, limit, nullptr, bitset);
}

}  // namespace plat::posix
