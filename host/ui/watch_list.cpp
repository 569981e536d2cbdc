// The live view's watch list.
#include "host/ui/watch_list.h"

#include <algorithm>
#include <map>

namespace host {

WatchList::WatchList(Runner &runner, const Manifest &manifest, std::vector<const Variable *> shown)
    : runner_(runner), manifest_(manifest), shown_(shown.begin(), shown.end()) {}

bool WatchList::contains(const Variable *v) const {
    return std::find(entries_.begin(), entries_.end(), v) != entries_.end();
}

bool WatchList::fits(const Variable *v, std::string &error) const {
    // Everything traced now, whoever asked (the sections, the list, the
    // device binding, every force), and v.
    std::set<uint32_t> traced = runner_.session().traced();
    for (const Variable *s : shown_) traced.insert(s->index);
    for (const Variable *e : entries_) traced.insert(e->index);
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

std::vector<WatchEntry> WatchList::table() const {
    std::vector<WatchEntry> out;
    std::map<uint32_t, Bytes> forced;
    for (const ForceRecord &record : runner_.session().force_table()) forced[record.index] = record.value;
    for (const Variable *v : entries_) {
        WatchEntry e{v, std::nullopt};
        if (auto it = forced.find(v->index); it != forced.end()) e.force = it->second, forced.erase(it);
        out.push_back(std::move(e));
    }
    for (const auto &[index, value] : forced)
        if (const Variable *v = manifest_.at(index)) out.push_back({v, value});
    return out;
}

bool WatchList::load(const std::vector<WatchEntry> &table, std::string_view source, std::string &error) {
    std::vector<DebugSession::Assignment> forces;
    bool whole = true;
    for (const WatchEntry &e : table) {
        if (!shown_elsewhere(e.variable) && !contains(e.variable) && !add(e.variable, error)) {
            whole = false;
            break;
        }
        if (e.force) forces.emplace_back(e.variable->index, *e.force);
    }
    if (!forces.empty()) runner_.session().force(forces, source);
    return whole;
}

}  // namespace host
