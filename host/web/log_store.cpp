// The web monitor's bounded copy of the module's log.
#include "host/web/log_store.h"

#include <algorithm>

namespace host::web {

// Ids are consecutive and only the front is ever dropped, so a record's position is its id minus
// the front's id; since() depends on this.
void LogStore::add(std::vector<LogEntry> entries) {
    std::lock_guard lock(mutex_);
    for (LogEntry &e : entries) {
        records_.push_back({next_++, std::move(e)});
        if (records_.size() > capacity_) records_.pop_front();
    }
}

LogPage LogStore::since(uint64_t since, std::optional<int> level, size_t max) const {
    std::lock_guard lock(mutex_);
    LogPage page;
    std::vector<LogRecord> &out = page.records;
    const uint64_t first = records_.empty() ? next_ : records_.front().id;
    // With the front at id 100, a reader asking from 130 starts at position 30; one asking from 40
    // starts at the front.
    for (size_t i = since > first ? static_cast<size_t>(since - first) : 0; i < records_.size(); ++i) {
        if (level && records_[i].entry.level != *level) continue;
        out.push_back(records_[i]);
        if (out.size() >= max) break;
    }
    // A full page continues after its last record.
    page.next = out.size() >= max ? out.back().id + 1 : std::max(next_, since);
    return page;
}

uint64_t LogStore::forgotten() const {
    std::lock_guard lock(mutex_);
    // Ids start at 0, so the oldest id kept equals the number dropped: five messages in a store of
    // three leave 2, 3 and 4, and 2 is returned.
    return records_.empty() ? next_ : records_.front().id;
}

}  // namespace host::web
