// The texts every terminal view shows of the run's state beside the values:
// the force table and the field devices' health, shared by the live view and
// the line view so that both say the same in the same words.
#pragma once

#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"
#include "host/session/device_health.h"

namespace host {

// One row of the user's force table.
struct ForceRow {
    std::string name;
    std::string value;
    std::string source;
    double age = 0;  // seconds since the force was made
};

// The user's forces (not the device's inputs, not writes and pulses in
// progress), in index order.
std::vector<ForceRow> force_rows(const DebugSession &session, const Manifest &manifest, double now);

// "IN_09=TRUE  key, 3.2 s ago"
std::string force_row_text(const ForceRow &row);

// "N forced", or empty when nothing is.
std::string forced_count_text(size_t forces);

// A device's state in a few words that always come first: "connected,
// 20.0 polls/s, 0 errors", "LOST since 12.3 s (4.1 s ago), 3 errors" or
// "connecting". The last error is apart (device_error_text), so that a
// narrow view can put it on a line of its own.
std::string device_state_text(const DeviceHealth &device, double now);
// "last error: ..." while the device is lost and an error is known, else empty.
std::string device_error_text(const DeviceHealth &device);

// Cuts text to at most width characters at a word boundary, marking the cut
// with "..." (a text without a space in reach is cut where it must be).
std::string cut_at_word(const std::string &text, size_t width);

}  // namespace host
