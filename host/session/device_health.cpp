#include "host/session/device_health.h"

#include <algorithm>

namespace host {

void DeviceHealthBoard::update(const DeviceHealth &health) {
    std::lock_guard lock(mutex_);
    for (DeviceHealth &d : devices_) {
        if (d.name == health.name) {
            d = health;
            return;
        }
    }
    devices_.push_back(health);
}

std::vector<DeviceHealth> DeviceHealthBoard::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

bool DeviceHealthBoard::input_lost(uint32_t index) const {
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(), [index](const DeviceHealth &d) {
        return !d.connected && std::find(d.inputs.begin(), d.inputs.end(), index) != d.inputs.end();
    });
}

}  // namespace host
