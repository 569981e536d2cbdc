// Typed reading of one variable's value in a snapshot. Every accessor takes
// the snapshot by pointer, since a view may draw before the first snapshot
// arrives, and a variable that is missing (not in the manifest, or not traced
// when the snapshot was made) reads as "-", FALSE or 0.
#pragma once

#include <cstdint>
#include <string>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"

namespace host {

// Whether the snapshot holds the variable's value.
bool has_value(const Snapshot *snap, const Variable *v);

// The value in the tool's notation (as trace prints it), or "-".
std::string value_text(const Snapshot *snap, const Variable *v);

bool bool_value(const Snapshot *snap, const Variable *v);

// The low 32 bits of a BOOL, integer or bit-string value.
uint32_t dword_value(const Snapshot *snap, const Variable *v);

// Whether the variable was forced when the snapshot was made.
bool forced_in(const Snapshot *snap, const Variable *v);

// value_text with the force mark "*" behind a forced value.
std::string marked_value_text(const Snapshot *snap, const Variable *v);

}  // namespace host
