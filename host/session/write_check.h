// Why a write once or a pulse would not do what it says, for every view and
// server alike: a forced variable keeps its forced value whatever is written,
// and a device's input takes the device's value again at its next change.
#pragma once

#include <string>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"

namespace host {

// The reason a write or pulse of v is refused now, or empty when it may go.
// pulse: a pulse takes BOOLs only.
std::string write_refusal(const DebugSession &session, const Variable &v, bool pulse);

// The scans a pulse lasts unless told otherwise: long enough for the
// controller to see it in one scan surely, short enough to be a pulse.
inline constexpr uint32_t kDefaultPulseScans = 2;
inline constexpr uint32_t kMaxPulseScans = 100000;

}  // namespace host
