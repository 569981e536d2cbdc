// The module's log messages as the web monitor keeps them: the newest few
// thousand, each with a running number that a client asks to continue from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "host/session/log_reader.h"

namespace host::web {

struct LogRecord {
    uint64_t id = 0;  // 0, 1, 2... in the order the tool read the messages
    LogEntry entry;
};

// An answer to a reader: the records, and the id to continue from.
struct LogPage {
    std::vector<LogRecord> records;
    uint64_t next = 0;
};

class LogStore {
public:
    explicit LogStore(size_t capacity) : capacity_(capacity) {}

    void add(std::vector<LogEntry> entries);

    // Records with an id of at least since, of the given level (any when
    // none), oldest first, at most max of them. They and the id to continue
    // from are taken at one moment, so a reader that continues from it sees
    // every message once.
    LogPage since(uint64_t since, std::optional<int> level, size_t max) const;

    // Messages dropped from the front of the store to keep it bounded.
    uint64_t forgotten() const;

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<LogRecord> records_;
    uint64_t next_ = 0;
};

}  // namespace host::web
