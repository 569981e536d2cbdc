// The newest message of a level, read while a writer appends the next ones,
// must read back exactly as written: its header is complete before its index
// can be seen, however the header lies on the ring's word grid.
//
// One writer logs messages of varying lengths (so that every alignment of the
// header occurs, the index field crossing from one machine word into the next
// among them); a reader keeps reading the newest index. A message that is
// found must have the length and the bytes it was written with, unless the
// writer has gone once round the ring while the reader copied it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velmora_plc.h"

namespace {

constexpr uint8_t kLevel = 3;
constexpr uint32_t kMaxLength = 200;

uint8_t byte_of(uint32_t seq, uint32_t j) { return static_cast<uint8_t>(seq * 13 + j * 5 + 1); }

TEST(LogConcurrentRead, NewestMessageReadsBackAsWrittenWhileTheNextIsAppended) {
    ResetLogCount();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<char> m(kMaxLength);
        for (uint32_t seq = 0; !stop; ++seq) {
            // Lengths 8 to 200: headers start at every offset within a word.
            const uint32_t length = 8 + seq % (kMaxLength - 7);
            std::memcpy(m.data(), &seq, 4);
            std::memcpy(m.data() + 4, &length, 4);
            for (uint32_t j = 8; j < length; ++j) m[j] = static_cast<char>(byte_of(seq, j));
            LogMessage(kLevel, m.data(), length);
        }
    });

    uint64_t found = 0, wrong = 0;
    std::string first_wrong;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char buf[kMaxLength + 32];
    while (std::chrono::steady_clock::now() < deadline && wrong == 0) {
        const uint32_t count = GetLogCount(kLevel);
        if (count == 0) continue;
        uint32_t tick, sec, nsec;
        const uint32_t got = GetLogMessage(kLevel, count - 1, buf, sizeof buf, &tick, &sec, &nsec);
        if (got == 0) continue;  // the newest record is still being copied
        ++found;
        uint32_t seq = 0, length = 0;
        std::memcpy(&seq, buf, 4);
        std::memcpy(&length, buf + 4, 4);
        bool ok = got >= 8 && got <= kMaxLength && seq == count - 1 && length == got;
        for (uint32_t j = 8; ok && j < got; ++j) ok = static_cast<uint8_t>(buf[j]) == byte_of(seq, j);
        // A reader that was held up long enough for the writer to go once
        // round the ring may find the newest record's header intact while
        // its message bytes are already overwritten, which the log allows;
        // such a read is not judged.
        uint64_t since = 0;
        const uint32_t now_count = GetLogCount(kLevel);
        for (uint32_t q = count; q < now_count && since < PLC_LOG_RING_SIZE; ++q) since += 8 + q % (kMaxLength - 7) + 20;
        if (since + got + 20 >= PLC_LOG_RING_SIZE) continue;
        if (!ok) {
            ++wrong;
            first_wrong = "index " + std::to_string(count - 1) + " read back with length " + std::to_string(got) +
                          " (written: " + std::to_string(8 + (count - 1) % (kMaxLength - 7)) + ")";
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0u) << first_wrong;
    EXPECT_GT(found, 0u);
}

}  // namespace
