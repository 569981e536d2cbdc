// Reads the module's message log, level by level, as new messages arrive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/module/module.h"

namespace host {

// Every level's bit, for LogReader::poll.
inline constexpr unsigned kAllLogLevels = (1u << PLC_LOG_LEVEL_COUNT) - 1;

struct LogEntry {
    int level = 0;
    uint32_t index = 0;
    uint32_t tick = 0;
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
    std::string text;
    bool utc = false;  // the stamp is shown in UTC (virtual time), not local time
};

class LogReader {
public:
    explicit LogReader(const Module &module) : module_(module) {}

    // Messages written since the last call at the selected levels (bit n of
    // levels selects level n), in time order. Messages overwritten before
    // they could be read are counted in lost().
    //
    // The module reads a message by walking back from the newest record, so
    // while a writer is still copying the newest one no message of that
    // level can be read: the reader then stops at the first message it could
    // not read and tries again at the next call. A message counts as lost
    // only when it could not be read in two calls in a row while the newest
    // message could: a writer finishes long before that, and an overwritten
    // message stays unreadable.
    std::vector<LogEntry> poll(unsigned levels = kAllLogLevels);
    uint64_t lost() const { return lost_; }
    // Call once nothing writes to the log any more (the module has stopped
    // and the host's threads have ended): from then on a message that cannot
    // be read is lost at once.
    void writers_stopped() { writers_stopped_ = true; }

    // Gives each message read another time stamp before the messages are
    // put in time order: a simulated run shows the virtual time of the scan
    // whose tick the message carries, not the wall clock the module stored.
    std::function<void(LogEntry &)> restamp;

private:
    const Module &module_;
    std::array<uint32_t, PLC_LOG_LEVEL_COUNT> next_{};
    // Per level, the message that the last call could not read while the
    // newest message could.
    std::array<std::optional<uint32_t>, PLC_LOG_LEVEL_COUNT> unreadable_{};
    uint64_t lost_ = 0;
    bool writers_stopped_ = false;
};

// "[1] tick 12  2025-01-31 10:00:00.123  text", with the message's trailing
// zero bytes dropped and other unprintable bytes shown as \xNN; a UTC stamp
// ends in Z ("2000-01-01 00:00:02.500Z").
std::string format_log_entry(const LogEntry &entry);

// A message's time stamp as local time, "2025-01-31 10:00:00.123", or in UTC
// with a Z at the end (a simulated run's virtual time).
std::string format_log_time(int32_t seconds, int32_t nanoseconds, bool utc = false);

}  // namespace host
