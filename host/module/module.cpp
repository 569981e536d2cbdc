// Loading the module and looking up its exported names.
#include "host/module/module.h"

#include <atomic>

#include "host/os/os.h"

namespace host {

uint32_t Module::read_tick() const {
    return std::atomic_ref<uint32_t>(*tick).load(std::memory_order_relaxed);
}

bool load_module(const std::string &path, Module &m, std::string &error) {
    std::string why;
    void *lib = os::load_library(path, why);
    if (!lib) {
        error = "cannot load the module '" + path + "': " + why;
        return false;
    }
    const char *missing = nullptr;
    auto look_up = [&](auto &slot, const char *name) {
        void *address = os::find_symbol(lib, name);
        if (!address && !missing) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    look_up(m.startPLC, "startPLC");
    look_up(m.stopPLC, "stopPLC");
    look_up(m.suspendDebug, "suspendDebug");
    look_up(m.resumeDebug, "resumeDebug");
    look_up(m.RegisterDebugVariable, "RegisterDebugVariable");
    look_up(m.ResetDebugVariables, "ResetDebugVariables");
    look_up(m.GetDebugData, "GetDebugData");
    look_up(m.FreeDebugData, "FreeDebugData");
    look_up(m.LogMessage, "LogMessage");
    look_up(m.GetLogCount, "GetLogCount");
    look_up(m.GetLogMessage, "GetLogMessage");
    look_up(m.PythonIterator, "PythonIterator");
    look_up(m.run, "__run");
    look_up(m.PLC_ID, "PLC_ID");
    look_up(m.common_ticktime, "common_ticktime__");
    look_up(m.tick, "__tick");
    look_up(m.current_time, "__CURRENT_TIME");
    // Needed only to raise the scan thread's priority (--realtime on Windows).
    m.PLC_thread = static_cast<plc_handle_t *>(os::find_symbol(lib, "PLC_thread"));
    if (missing) {
        // The library stays loaded: the process ends soon after this error,
        // and unloading a half-examined module buys nothing.
        error = "the module '" + path + "' does not export '" + missing + "'";
        return false;
    }
    m.path = path;
    return true;
}

std::string default_module_path() {
    const std::string dir = os::executable_dir();
    const std::string beside = dir + "/" + os::module_file_name();
    if (os::file_exists(beside)) return beside;
    const std::string above = dir + "/../" + os::module_file_name();
    if (os::file_exists(above)) return above;
    return beside;
}

std::string manifest_path_for(const std::string &module_path) {
    const size_t slash = module_path.find_last_of("/\\");
    const size_t dot = module_path.rfind('.');
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? module_path.substr(0, dot)
                                                                                : module_path;
    return stem + ".vars.json";
}

}  // namespace host
