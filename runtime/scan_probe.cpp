// Storage of the scan observer seam (see scan_probe.h).
#include "runtime/scan_probe.h"

namespace plc::probe {
std::atomic<ScanObserver> scan_observer{nullptr};
}  // namespace plc::probe
