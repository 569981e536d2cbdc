// The web monitor's bounded copy of the module's log.
#include "host/web/log_store.h"

namespace host::web {

void LogStore::add(std::vector<LogEntry> entries) {
    std::lock_guard lock(mutex_);
    for (LogEntry &e : entries) {
        records_.push_back({next_++, std::move(e)});
        if (records_.size() > capacity_) records_.pop_front();
    }
}

std::vector<LogRecord> LogStore::since(uint64_t since, std::optional<int> level, size_t max) const {
    std::lock_guard lock(mutex_);
    std::vector<LogRecord> out;
    const uint64_t first = records_.empty() ? next_ : records_.front().id;
    for (size_t i = since > first ? static_cast<size_t>(since - first) : 0; i < records_.size(); ++i) {
        if (level && records_[i].entry.level != *level) continue;
        out.push_back(records_[i]);
        if (out.size() >= max) break;
    }
    return out;
}

uint64_t LogStore::next() const {
    std::lock_guard lock(mutex_);
    return next_;
}

uint64_t LogStore::forgotten() const {
    std::lock_guard lock(mutex_);
    return records_.empty() ? next_ : records_.front().id;
}

}  // namespace host::web
