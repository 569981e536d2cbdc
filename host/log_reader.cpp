// Reading the message log.
#include "host/log_reader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace host {

std::vector<LogEntry> LogReader::poll(unsigned levels) {
    std::vector<LogEntry> out;
    // No message is longer than its level's ring.
    std::vector<char> buffer(PLC_LOG_RING_SIZE);
    for (int level = 0; level < PLC_LOG_LEVEL_COUNT; ++level) {
        if (!(levels & (1u << level))) continue;
        const uint32_t count = module_.GetLogCount(static_cast<uint8_t>(level));
        if (count < next_[level]) next_[level] = 0;  // the log was reset
        for (uint32_t i = next_[level]; i < count; ++i) {
            uint32_t tick = 0, sec = 0, nsec = 0;
            const uint32_t length = module_.GetLogMessage(static_cast<uint8_t>(level), i, buffer.data(),
                                                          static_cast<uint32_t>(buffer.size()), &tick, &sec, &nsec);
            if (length == 0) {
                ++lost_;
                continue;
            }
            LogEntry e;
            e.level = level;
            e.index = i;
            e.tick = tick;
            e.seconds = static_cast<int32_t>(sec);
            e.nanoseconds = static_cast<int32_t>(nsec);
            e.text.assign(buffer.data(), std::min<size_t>(length, buffer.size()));
            if (restamp) restamp(e);
            out.push_back(std::move(e));
        }
        next_[level] = count;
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
