// Reading the message log.
#include "host/session/log_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace host {

std::vector<LogEntry> LogReader::poll(unsigned levels) {
    std::vector<LogEntry> out;
    // No message is longer than its level's ring.
    std::vector<char> buffer(PLC_LOG_RING_SIZE);
    for (int level = 0; level < PLC_LOG_LEVEL_COUNT; ++level) {
        if (!(levels & (1u << level))) continue;
        const uint8_t lvl = static_cast<uint8_t>(level);
        const uint32_t count = module_.GetLogCount(lvl);
        if (count < next_[level]) {  // the log was reset
            next_[level] = 0;
            unreadable_[level].reset();
        }
        uint32_t tick = 0, sec = 0, nsec = 0;
        // The message's length, or none when it cannot be read. An empty
        // message also reads as length 0, but its time stamp is written, and
        // nanoseconds are always below a second.
        auto read = [&](uint32_t i) -> std::optional<uint32_t> {
            constexpr uint32_t kUnwritten = UINT32_MAX;
            nsec = kUnwritten;
            const uint32_t n = module_.GetLogMessage(lvl, i, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                                     &tick, &sec, &nsec);
            if (n == 0 && nsec == kUnwritten) return std::nullopt;
            return n;
        };
        uint32_t i = next_[level];
        bool skipping = false;  // in a run of messages found overwritten
        for (; i < count; ++i) {
            const std::optional<uint32_t> length = read(i);
            if (!length) {
                if (!skipping && !writers_stopped_) {
                    // The newest message cannot have been overwritten: when
                    // it cannot be read either, it is still being written.
                    const bool newest_readable = i + 1 < count && read(count - 1);
                    if (!newest_readable) break;
                    if (unreadable_[level] != i) {
                        unreadable_[level] = i;
                        break;
                    }
                    skipping = true;
                }
                ++lost_;
                continue;
            }
            skipping = false;
            unreadable_[level].reset();
            LogEntry e;
            e.level = level;
            e.index = i;
            e.tick = tick;
            e.seconds = static_cast<int32_t>(sec);
            e.nanoseconds = static_cast<int32_t>(nsec);
            e.text.assign(buffer.data(), std::min<size_t>(*length, buffer.size()));
            if (restamp) restamp(e);
            out.push_back(std::move(e));
        }
        next_[level] = i;
    }
    std::stable_sort(out.begin(), out.end(), [](const LogEntry &a, const LogEntry &b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds;
        return a.nanoseconds < b.nanoseconds;
    });
    return out;
}

std::string format_log_entry(const LogEntry &e) {
    std::string text = e.text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            shown += esc;
        }
    }
    return "[" + std::to_string(e.level) + "] tick " + std::to_string(e.tick) + "  " +
           format_log_time(e.seconds, e.nanoseconds, e.utc) + "  " + shown;
}

std::string format_log_time(int32_t seconds, int32_t nanoseconds, bool utc) {
    const std::time_t t = seconds;
    std::tm tm{};
#if defined(_WIN32)
    utc ? gmtime_s(&tm, &t) : localtime_s(&tm, &t);
#else
    utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
#endif
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanoseconds / 1000000, utc ? "Z" : "");
    return stamp;
}

}  // namespace host
