// Several writers log at one level while a reader reads the newest records back.
// Each message names its writer and sequence number, and its remaining bytes
// and its length follow from those two, so any record can be checked exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "held_up_writers.h"
#include "runtime/log.h"
#include "velmora_plc.h"

namespace {

constexpr uint8_t kLevel = 1;
constexpr uint32_t kLongestRecord = 103 + plc::log::kHeaderSize;

std::string message(unsigned writer, unsigned seq) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "W%u S%u ", writer, seq);
    std::string s(prefix);
    const size_t length = 24 + (writer * 31 + seq * 17) % 80;
    for (size_t i = s.size(); i < length; ++i)
        s.push_back(static_cast<char>('a' + (writer * 7 + seq * 13 + i) % 26));
    return s;
}

struct Origin {
    unsigned writer, seq;
    bool operator<(const Origin &o) const {
        return writer != o.writer ? writer < o.writer : seq < o.seq;
    }
    bool operator==(const Origin &o) const { return writer == o.writer && seq == o.seq; }
};

// Reads one index; on a hit, tells whose message it is and whether the bytes
// are exactly that message.
struct Hit {
    bool found = false, exact = false;
    uint32_t length = 0;
    Origin origin{};
    std::string text;
};
Hit read_index(uint32_t index) {
    char buf[plc::log::kRingSize];
    uint32_t tick, sec, nsec;
    const uint32_t n = GetLogMessage(kLevel, index, buf, sizeof buf, &tick, &sec, &nsec);
    Hit h;
    if (n == 0) return h;
    h.found = true;
    h.length = n;
    h.text.assign(buf, n < sizeof buf ? n : sizeof buf);
    if (std::sscanf(h.text.c_str(), "W%u S%u ", &h.origin.writer, &h.origin.seq) != 2) return h;
    h.exact = h.text == message(h.origin.writer, h.origin.seq);
    return h;
}

struct Params {
    unsigned writers;
    unsigned per_writer;    // at least this many messages per writer
    unsigned reader_reads;  // verified reads the reader must see while writers run
};
void PrintTo(const Params &p, std::ostream *os) {
    *os << p.writers << " writers, " << p.per_writer << " messages each";
}

class LogConcurrencyTest : public ::testing::TestWithParam<Params> {};

TEST_P(LogConcurrencyTest, EveryIntactRecordReadsBackAsItsWriterWroteIt) {
    const Params p = GetParam();
    ResetLogCount();
    std::memset(plc::log::LogBuff, 0, sizeof plc::log::LogBuff);

    std::atomic<bool> go{false};
    std::atomic<unsigned> writers_done{0};
    std::atomic<unsigned> reader_verified{0};
    std::atomic<unsigned> refused{0};
    std::vector<unsigned> written(p.writers, 0);
    // Records a writer held up between reservation and copy may have landed
    // on are not required to be intact.
    HeldUpWriters held_up(p.writers, kLongestRecord, plc::log::kRingSize);
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < p.writers; ++w) {
        writers.emplace_back([&, w] {
            while (!go.load()) std::this_thread::yield();
            unsigned seq = 0;
            // Go on until the reader has checked some records while the
            // writers were busy, so the overlap never depends on scheduling.
            while (seq < p.per_writer || (reader_verified.load() < p.reader_reads && seq < 200000)) {
                const std::string m = message(w, seq);
                held_up.before_call(w, GetLogCount(kLevel));
                if (LogMessage(kLevel, m.data(), static_cast<uint32_t>(m.size())) != 1) ++refused;
                held_up.after_call(w, GetLogCount(kLevel));
                ++seq;
            }
            written[w] = seq;
            ++writers_done;
        });
    }

    std::map<uint32_t, Origin> seen;  // index -> origin, from every intact exact read
    unsigned reader_errors = 0;
    std::string first_error;
    auto note = [&](uint32_t index, const Hit &h, bool must_be_exact) {
        if (!h.found) return;
        if (!h.exact) {
            if (must_be_exact && reader_errors++ == 0)
                first_error = "index " + std::to_string(index) + " is not its writer's message: \"" + h.text + "\"";
            return;
        }
        // A record that may have been overwritten can read as somebody
        // else's message if the bytes happen to line up; only intact reads
        // say which index a message has.
        if (!must_be_exact) return;
        auto [it, inserted] = seen.emplace(index, h.origin);
        if (!inserted && !(it->second == h.origin) && reader_errors++ == 0)
            first_error = "index " + std::to_string(index) + " read back two different messages";
    };
    std::thread reader([&] {
        while (!go.load()) std::this_thread::yield();
        uint32_t last_count = 0;
        while (writers_done.load() < p.writers) {
            const uint32_t count = GetLogCount(kLevel);
            if (count < last_count && reader_errors++ == 0) first_error = "the count went back";
            last_count = count;
            for (uint32_t back = 1; back <= 150 && back <= count; ++back) {
                const uint32_t index = count - back;
                const uint32_t oldest = held_up.oldest_in_flight(index);
                const Hit h = read_index(index);
                const bool intact = held_up.must_be_intact(index, oldest, GetLogCount(kLevel));
                note(index, h, intact);
                if (h.found && h.exact && intact) ++reader_verified;
            }
        }
    });

    go.store(true);
    for (auto &t : writers) t.join();
    reader.join();
    EXPECT_EQ(reader_errors, 0u) << first_error;
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_GE(reader_verified.load(), p.reader_reads);

    // Nothing is lost from the count.
    uint32_t total = 0;
    for (unsigned n : written) total += n;
    const uint32_t count = GetLogCount(kLevel);
    ASSERT_EQ(count, total);

    // Walking back from the newest record, every record that still fits in the
    // ring is there, exactly as written, down to the newest one that a
    // held-up writer may have landed on.
    uint32_t newer = 0;  // bytes of the records newer than the one read
    uint32_t intact = 0;
    for (uint32_t index = count; index-- > held_up.overrun_below();) {
        if (newer + plc::log::kHeaderSize > plc::log::kRingSize) break;
        const Hit h = read_index(index);
        ASSERT_TRUE(h.found) << "index " << index << " has its header";
        const uint32_t size = h.length + plc::log::kHeaderSize;
        if (newer + size > plc::log::kRingSize) break;  // its first bytes are overwritten
        ASSERT_TRUE(h.exact) << "index " << index;
        note(index, h, true);
        ++intact;
        newer += size;
    }
    EXPECT_EQ(reader_errors, 0u) << first_error;
    if (total * kLongestRecord <= plc::log::kRingSize) {
        EXPECT_EQ(intact, total);
    }

    // Each message has exactly one index, and each writer's messages got
    // increasing indices in the order it wrote them.
    std::map<Origin, uint32_t> index_of;
    for (const auto &[index, origin] : seen) {
        auto [it, inserted] = index_of.emplace(origin, index);
        EXPECT_TRUE(inserted) << "W" << origin.writer << " S" << origin.seq << " at indices "
                              << it->second << " and " << index;
        EXPECT_LT(origin.seq, written[origin.writer]);
    }
    for (auto it = index_of.begin(); it != index_of.end(); ++it) {
        auto next = std::next(it);
        if (next != index_of.end() && next->first.writer == it->first.writer) {
            EXPECT_LT(it->second, next->second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Log, LogConcurrencyTest,
                         ::testing::Values(
                             // All records fit: every index 0..count-1 is checked.
                             Params{4, 30, 0},
                             // The ring wraps many times under the reader.
                             Params{4, 3000, 200}),
                         [](const auto &info) {
                             return info.param.writers * info.param.per_writer * kLongestRecord <= plc::log::kRingSize
                                        ? std::string("AllRecordsFit")
                                        : std::string("RingWraps");
                         });

}  // namespace
