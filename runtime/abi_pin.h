// Pins a field of a record that crosses the module's C interface to its byte
// offset, so that a change of compiler, target or packing that would move it
// fails the build instead of the host's reading of it.
#pragma once

#include <cstddef>

#define PLC_PIN(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)
