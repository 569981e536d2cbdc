// The rules for writes and pulses.
#include "host/session/write_check.h"

namespace host {

std::string write_refusal(const DebugSession &session, const Variable &v, bool pulse) {
    if (pulse && v.type != Type::BOOL)
        return "a pulse takes a BOOL; " + v.name + " is " + type_name(v.type) + ": write it once or force it";
    const auto origin = session.force_origin(v.index);
    if (!origin || origin->transient) return "";
    if (origin->source == kDeviceSource)
        return v.name + " is driven by the field device: its value comes from the device";
    return v.name + " is forced (" + (origin->source.empty() ? "tool" : origin->source) +
           "): a write would not hold; release it first, or change its force";
}

}  // namespace host
