// The module as plc_host uses it: loaded at run time, every exported call and
// variable that the tool needs looked up by its plain name.
#pragma once

#include <string>

#include "velmora_plc.h"

namespace host {

struct Module {
    // Exported calls. The types come from the module's public header, which
    // keeps the tool and the module in agreement about every signature.
    decltype(&::startPLC) startPLC = nullptr;
    decltype(&::stopPLC) stopPLC = nullptr;
    decltype(&::suspendDebug) suspendDebug = nullptr;
    decltype(&::resumeDebug) resumeDebug = nullptr;
    decltype(&::RegisterDebugVariable) RegisterDebugVariable = nullptr;
    decltype(&::ResetDebugVariables) ResetDebugVariables = nullptr;
    decltype(&::GetDebugData) GetDebugData = nullptr;
    decltype(&::FreeDebugData) FreeDebugData = nullptr;
    decltype(&::LogMessage) LogMessage = nullptr;
    decltype(&::GetLogCount) GetLogCount = nullptr;
    decltype(&::GetLogMessage) GetLogMessage = nullptr;
    decltype(&::PythonIterator) PythonIterator = nullptr;
    decltype(&::__run) run = nullptr;  // one scan, for a tool that runs the scans itself

    // Exported variables, by address.
    char **PLC_ID = nullptr;
    uint64_t *common_ticktime = nullptr;
    uint32_t *tick = nullptr;
    plc_handle_t *PLC_thread = nullptr;
    IEC_TIME *current_time = nullptr;  // __CURRENT_TIME

    std::string path;

    // Reads the scan counter, which only the scan thread writes.
    uint32_t read_tick() const;
};

// Loads the module at path and looks up every name; on failure returns false
// with a message that names the path and, for a missing name, the name.
bool load_module(const std::string &path, Module &module, std::string &error);

// Where the tool looks for the module when no path is given: beside the tool,
// then in the directory above it (the build tree's layout).
std::string default_module_path();

// The JSON variable manifest that the build ships beside a module.
std::string manifest_path_for(const std::string &module_path);

}  // namespace host
