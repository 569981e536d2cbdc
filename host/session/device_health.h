// The health of each field device a run polls, as the device binding last
// reported it. The binding writes it; the views and servers (the page, the
// terminal views, the Modbus, OPC UA and MQTT servers) read it without
// knowing the binding, so none of them depends on another.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct DeviceHealth {
    std::string name;  // "HOST:PORT unit N"
    bool connected = false;
    std::optional<double> lost_since;      // host time (seconds) the link was lost, while it is
    std::optional<double> last_good_poll;  // host time of the last poll answered in full
    std::string last_error;                // the newest fault, kept after a recovery
    uint64_t errors = 0;                   // faults counted since the start
    double poll_rate = 0;                  // polls answered in full per second, recently
    std::vector<uint32_t> inputs;          // indexes the device drives
    // The debug session's number of the newest force of the device's values
    // (DebugSession::force): a snapshot whose `changes` is at least it shows
    // them, so a view knows when a recovered device's values are in place.
    uint64_t inputs_request = 0;
};

class DeviceHealthBoard {
public:
    // Adds a device or replaces its entry (found by name).
    void update(const DeviceHealth &health);
    std::vector<DeviceHealth> devices() const;
    // Whether a device that drives this input has lost its link.
    bool input_lost(uint32_t index) const;

private:
    mutable std::mutex mutex_;
    std::vector<DeviceHealth> devices_;
};

}  // namespace host
