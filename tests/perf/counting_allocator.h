// A counting allocator for the program it is linked into: every heap
// allocation made by any thread while counting is on is counted, wherever it
// comes from (the module, the C or C++ runtime on its behalf, the program).
#pragma once

#include <cstddef>
#include <cstdint>

namespace counting_allocator {

// What this build can see; the message says what is counted.
const char *coverage();

void start();
// Stops counting and returns the number of allocations counted since start().
uint64_t stop();

// Size of the i-th allocation counted (i below the number counted and below
// kRecorded), to tell a failure where to look.
inline constexpr size_t kRecorded = 16;
size_t recorded_size(size_t i);

}  // namespace counting_allocator
