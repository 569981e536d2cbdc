// The variable manifest compiled into plc_host: the application's debug
// variable list, included with a definition of PLC_DEBUG_VAR of our own.
#include "host/module/manifest.h"

namespace host::builtin_manifest {

const Line kLines[] = {
#define PLC_DEBUG_VAR(index, name, path, type) {index, name, #type},
#include "debug_vars.def"
#undef PLC_DEBUG_VAR
};

const size_t kLineCount = sizeof kLines / sizeof kLines[0];

}  // namespace host::builtin_manifest
