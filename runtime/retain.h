// Internal state of the retain file store that is not exported, and the seam
// through which tests drive the store's clock.
#pragma once

#include "velmora_plc.h"

namespace plc::retain {

// The clock that decides whether a save is due. It defaults to PLC_GetTime; a
// test that links the module's objects statically replaces it.
using clock_fn = void (*)(IEC_TIME *);
extern clock_fn clock;

// Time of the last save: zero when the module is loaded, kept across a stop
// and a start.
extern IEC_TIME last_save;

// True while "retain_buffer_file" is known to hold a complete save of this
// build: found valid at start, or written whole by the last save. Only such a
// file is moved aside as the backup before a new save; otherwise the backup
// holds the newest complete save and must stay where it is.
extern bool main_file_valid;

// Whether the store has a file open: from a successful check until the end of
// the restore, and from the start of a save to its end.
bool file_is_open();

// Closes the store's open file without finishing the save or the restore, as
// the death of the process would; for tests that stop a save half-way.
void abandon_file();

}  // namespace plc::retain
