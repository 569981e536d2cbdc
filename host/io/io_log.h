// Where the Modbus parts of the tool report: the module's own log, so that
// the live view, the log command and anyone reading the log later see the
// fault beside the controller's messages, and standard error when the command
// shows no log (trace).
#pragma once

#include <cstdio>
#include <string>

#include "host/module/module.h"

namespace host::io {

class IoLog {
public:
    // The module is loaded after the mapping files are read, so the log is
    // bound to it later, before any thread writes.
    void bind(const Module &module, bool echo) {
        module_ = &module;
        echo_ = echo;
    }

    void write(int level, const std::string &text) const {
        const std::string entry = "modbus: " + text;
        if (module_) module_->LogMessage(static_cast<uint8_t>(level), entry.data(), static_cast<uint32_t>(entry.size()));
        if (echo_) {
            std::fprintf(stderr, "plc_host: %s\n", entry.c_str());
            std::fflush(stderr);
        }
    }

private:
    const Module *module_ = nullptr;
    bool echo_ = false;
};

}  // namespace host::io
