// The live view's watch list: variables the user picked by name, in the order
// they were added, each watched through the debug session while it is listed.
// A snapshot holds at most PLC_DEBUG_BUFFER_SIZE bytes, so a variable that
// would not fit beside everything else traced is refused rather than leaving
// every later snapshot unreadable.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/run/runner.h"
#include "host/ui/watch_file.h"

namespace host {

class WatchList {
public:
    // shown: the variables the view already traces for its own sections.
    WatchList(Runner &runner, const Manifest &manifest, std::vector<const Variable *> shown);

    // Both return false with a reason when nothing changed.
    bool add(const Variable *v, std::string &error);
    bool remove(const Variable *v, std::string &error);

    bool contains(const Variable *v) const;
    // Whether the view's own sections show it.
    bool shown_elsewhere(const Variable *v) const { return shown_.count(v) != 0; }
    // Whether tracing v as well still leaves every snapshot whole beside the
    // sections, the list and the variables forced now; error says why not.
    bool fits(const Variable *v, std::string &error) const;

    const std::vector<const Variable *> &entries() const { return entries_; }

    // The table to save: the list's variables, then every other variable the
    // user forces, each forced one with its value.
    std::vector<WatchEntry> table() const;
    // Adds a loaded table's variables that no section shows to the list and
    // forces its values (in one request, as source). Returns false with the
    // reason when a variable does not fit; what was added before it stays.
    bool load(const std::vector<WatchEntry> &table, std::string_view source, std::string &error);

private:
    Runner &runner_;
    const Manifest &manifest_;
    std::set<const Variable *> shown_;
    std::vector<const Variable *> entries_;
};

}  // namespace host
