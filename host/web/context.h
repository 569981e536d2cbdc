// Everything the web monitor's routes work with. The server never drives
// scans itself: it reads the snapshots and log messages that the command
// hands it and forces and releases through the host's debug session, so it
// serves the same whether the module's own timer or the tool runs the scans.
#pragma once

#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/session/debug_session.h"
#include "host/session/device_health.h"
#include "host/session/host_clock.h"
#include "host/web/log_store.h"
#include "host/web/scan_status.h"
#include "host/web/stream_hub.h"
#include "host/web/trend_store.h"

namespace host::web {

struct WebSettings {
    std::string token;               // needed for every write
    bool read_only = false;          // refuse every write
    bool loopback_only = true;       // answer only requests addressed to a loopback name
    std::vector<std::string> watch;  // the page's watch table at start
};

struct WebContext {
    const Manifest &manifest;
    DebugSession &session;
    StreamHub &hub;
    LogStore &log;
    ScanStatusBoard &stats;
    WebSettings settings;
    DeviceHealthBoard &devices;  // the field devices' health, kept by the device binding
    TrendStore &trend;           // the trend's history
    const HostClock &clock;      // host time, for the ages of forces and device states
};

}  // namespace host::web
