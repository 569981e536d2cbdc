// The live view's watch list.
#include "host/ui/watch_list.h"

#include <algorithm>

namespace host {

WatchList::WatchList(Runner &runner, const Manifest &manifest, std::vector<const Variable *> shown)
    : runner_(runner), manifest_(manifest), shown_(shown.begin(), shown.end()) {}

bool WatchList::contains(const Variable *v) const {
    return std::find(entries_.begin(), entries_.end(), v) != entries_.end();
}

bool WatchList::fits(const Variable *v, std::string &error) const {
    std::set<uint32_t> traced;
    for (const Variable *s : shown_) traced.insert(s->index);
    for (const Variable *e : entries_) traced.insert(e->index);
    if (const auto snap = runner_.latest()) traced.insert(snap->forced.begin(), snap->forced.end());
    traced.insert(v->index);
    // A STRING counts at its full size: its length can grow at any scan.
    size_t bytes = 0;
    for (uint32_t index : traced)
        if (const Variable *t = manifest_.at(index)) bytes += type_size(t->type);
    if (bytes <= PLC_DEBUG_BUFFER_SIZE) return true;
    error = v->name + " does not fit in the snapshot: it would hold " + std::to_string(bytes) + " of at most " +
            std::to_string(PLC_DEBUG_BUFFER_SIZE) + " bytes; remove a variable from the watch list first";
    return false;
}

bool WatchList::add(const Variable *v, std::string &error) {
    if (contains(v)) {
        error = v->name + " is already on the watch list";
        return false;
    }
    if (!fits(v, error)) return false;
    runner_.watch(v->index);
    entries_.push_back(v);
    return true;
}

bool WatchList::remove(const Variable *v, std::string &error) {
    auto it = std::find(entries_.begin(), entries_.end(), v);
    if (it == entries_.end()) {
        error = v->name + " is not on the watch list";
        return false;
    }
    runner_.unwatch(v->index);
    entries_.erase(it);
    return true;
}

}  // namespace host
