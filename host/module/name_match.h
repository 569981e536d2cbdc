// Finding variables by a part of their name, for the live view's prompts:
// the filtered list shown while a name is typed, and Tab completion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/module/manifest.h"

namespace host {

// The variables whose names start with the typed text, ignoring case as IEC
// names do, in manifest order; when no name starts with it, those whose names
// contain it. Empty text matches every variable.
std::vector<const Variable *> matching_names(const std::vector<const Variable *> &candidates, std::string_view typed);

// A single match's whole name; else the longest text that every match's name
// starts with, in the names' own case, or the typed text itself when the
// matches share no longer start (or were found inside the names rather than
// at their start).
std::string completion(const std::vector<const Variable *> &matches, std::string_view typed);

}  // namespace host
