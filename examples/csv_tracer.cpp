// csv_tracer.cpp - traces every variable of the Velmora soft-PLC module to CSV,
// with nothing but velmora_plc.h and the module's variable manifest.
//
//   csv_tracer [--period=MS] [--scans=N] [MODULE [MANIFEST]]
//
// Writes one header row (tick and every variable's name, in index order) and
// one row per snapshot to standard output. MODULE defaults to the installed
// module the program was built against, MANIFEST to the .vars.json file beside
// the module; --scans (default 20) is the number of rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velmora_plc.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The elementary types in the order of their type index, with their sizes,
// from the one list in the header that the module's own table is built from.
enum TypeIndex {
#define PLC_TYPE_INDEX(name, size) k##name,
    PLC_ELEMENTARY_TYPES(PLC_TYPE_INDEX)
#undef PLC_TYPE_INDEX
};
struct TypeInfo {
    const char *name;
    uint32_t size;
};
constexpr TypeInfo kTypes[] = {
#define PLC_TYPE_INFO(name, size) {#name, size},
    PLC_ELEMENTARY_TYPES(PLC_TYPE_INFO)
#undef PLC_TYPE_INFO
};
static_assert(std::size(kTypes) == PLC_ELEMENTARY_TYPE_COUNT);

struct Variable {
    uint32_t index;
    std::string name;
    int type;  // a TypeIndex
};

// Reads the manifest: {"variables": [{"index": N, "name": "...", "type": "..."}, ...]}.
// Its generator writes names without quotes or backslashes, so this one
// pattern reads every entry exactly; a host that already has a JSON library
// would use it instead.
bool read_manifest(const std::string &path, std::vector<Variable> &out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open the manifest %s\n", path.c_str());
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex entry(
        R"re(\{\s*"index"\s*:\s*([0-9]+)\s*,\s*"name"\s*:\s*"([^"\\]*)"\s*,\s*"type"\s*:\s*"([A-Z]+)"\s*\})re");
    std::map<uint32_t, Variable> by_index;  // the snapshot's order is the index order
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        const std::string type = (*it)[3];
        int t = 0;
        while (t < PLC_ELEMENTARY_TYPE_COUNT && type != kTypes[t].name) ++t;
        if (t == PLC_ELEMENTARY_TYPE_COUNT) {
            std::fprintf(stderr, "%s: unknown type %s\n", path.c_str(), type.c_str());
            return false;
        }
        const auto index = static_cast<uint32_t>(std::stoul((*it)[1]));
        by_index[index] = Variable{index, (*it)[2], t};
    }
    for (auto &entry_by_index : by_index) out.push_back(entry_by_index.second);
    if (out.empty()) std::fprintf(stderr, "%s lists no variables\n", path.c_str());
    return !out.empty();
}

template <class T>
T read_as(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A TIME (or any other time value) as seconds with nine decimals.
std::string time_text(const uint8_t *p) {
    const IEC_TIME t = read_as<IEC_TIME>(p);
    const int64_t ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    const uint64_t magnitude = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%09llu", ns < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000000000),
                  static_cast<unsigned long long>(magnitude % 1000000000));
    return text;
}

// One value as CSV text. p points at the value's snapshot image; a STRING's is
// its length byte and that many characters.
std::string value_text(int type, const uint8_t *p) {
    std::ostringstream s;
    switch (type) {
        case kREAL: {
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(read_as<IEC_REAL>(p)));
            return text;
        }
        case kLREAL: {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", read_as<IEC_LREAL>(p));
            return text;
        }
        case kSINT: return std::to_string(read_as<IEC_SINT>(p));
        case kINT: return std::to_string(read_as<IEC_INT>(p));
        case kDINT: return std::to_string(read_as<IEC_DINT>(p));
        case kLINT: return std::to_string(read_as<IEC_LINT>(p));
        case kUSINT: return std::to_string(read_as<IEC_USINT>(p));
        case kUINT: return std::to_string(read_as<IEC_UINT>(p));
        case kUDINT: return std::to_string(read_as<IEC_UDINT>(p));
        case kULINT: return std::to_string(read_as<IEC_ULINT>(p));
        case kBYTE: return std::to_string(read_as<IEC_BYTE>(p));
        case kWORD: return std::to_string(read_as<IEC_WORD>(p));
        case kDWORD: return std::to_string(read_as<IEC_DWORD>(p));
        case kLWORD: return std::to_string(read_as<IEC_LWORD>(p));
        case kBOOL: return p[0] ? "TRUE" : "FALSE";
        case kTIME: return time_text(p);
        case kSTRING: {
            std::string quoted = "\"";
            for (uint8_t i = 0; i < p[0]; ++i) {
                const char c = static_cast<char>(p[1 + i]);
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            return quoted + "\"";
        }
        default: return std::to_string(read_as<int64_t>(p));  // DATE, TOD, DT: their 8 bytes as one number
    }
}

// The bytes a value takes in a snapshot: its type's size, but a STRING only its
// length byte and that many characters.
uint32_t snapshot_size(int type, const uint8_t *p) { return type == kSTRING ? 1u + p[0] : kTypes[type].size; }

// Splits one snapshot into a CSV row; false when its size does not match the
// registered variables.
bool decode(const std::vector<Variable> &vars, const uint8_t *data, uint32_t size, uint32_t tick,
            std::string &row) {
    row = std::to_string(tick);
    uint32_t at = 0;
    for (const Variable &v : vars) {
        if (at >= size || at + snapshot_size(v.type, data + at) > size) return false;
        row += ',' + value_text(v.type, data + at);
        at += snapshot_size(v.type, data + at);
    }
    return at == size;
}

// The module's exported names this host uses; decltype keeps every type exactly
// as the header declares it.
struct Module {
    void *library = nullptr;
    decltype(&startPLC) start = nullptr;
    decltype(&stopPLC) stop = nullptr;
    decltype(&suspendDebug) suspend_debug = nullptr;
    decltype(&resumeDebug) resume_debug = nullptr;
    decltype(&RegisterDebugVariable) register_variable = nullptr;
    decltype(&ResetDebugVariables) reset_variables = nullptr;
    decltype(&GetDebugData) get_data = nullptr;
    decltype(&FreeDebugData) free_data = nullptr;
    decltype(&common_ticktime__) base_period = nullptr;

    void *find(const char *name) const {
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
        return dlsym(library, name);
#endif
    }
    template <class T>
    bool look_up(T &slot, const char *name) {
        slot = reinterpret_cast<T>(find(name));
        if (!slot) std::fprintf(stderr, "the module does not export %s\n", name);
        return slot != nullptr;
    }
    bool load(const std::string &path) {
#if defined(_WIN32)
        library = reinterpret_cast<void *>(LoadLibraryA(path.c_str()));
#else
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!library) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            return false;
        }
        return look_up(start, "startPLC") && look_up(stop, "stopPLC") && look_up(suspend_debug, "suspendDebug") &&
               look_up(resume_debug, "resumeDebug") && look_up(register_variable, "RegisterDebugVariable") &&
               look_up(reset_variables, "ResetDebugVariables") && look_up(get_data, "GetDebugData") &&
               look_up(free_data, "FreeDebugData") && look_up(base_period, "common_ticktime__");
    }
    ~Module() {
        if (!library) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(library));
#else
        dlclose(library);
#endif
    }
};

// The manifest lies beside the module, under the module's name.
std::string manifest_beside(const std::string &module_path) {
    const size_t slash = module_path.find_last_of("/\\");
    const size_t dot = module_path.rfind('.');
    const bool has_suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_suffix ? module_path.substr(0, dot) : module_path) + ".vars.json";
}

}  // namespace

int main(int argc, char **argv) {
    std::string module_path, manifest_path;
#ifdef VELMORA_PLC_MODULE_PATH
    module_path = VELMORA_PLC_MODULE_PATH;
#endif
    unsigned period_ms = 0, scans = 20;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--period=", 9) == 0)
            period_ms = static_cast<unsigned>(std::strtoul(argv[i] + 9, nullptr, 10));
        else if (std::strncmp(argv[i], "--scans=", 8) == 0)
            scans = static_cast<unsigned>(std::strtoul(argv[i] + 8, nullptr, 10));
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() > 0) module_path = paths[0];
    if (paths.size() > 1) manifest_path = paths[1];
    if (module_path.empty()) {
        std::fprintf(stderr, "usage: csv_tracer [--period=MS] [--scans=N] MODULE [MANIFEST]\n");
        return 2;
    }
    if (manifest_path.empty()) manifest_path = manifest_beside(module_path);

    std::vector<Variable> vars;
    if (!read_manifest(manifest_path, vars)) return 1;
    Module m;
    if (!m.load(module_path)) return 1;

    if (period_ms > 0) *m.base_period = static_cast<uint64_t>(period_ms) * 1000000u;
    if (m.start(0, nullptr) != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        return 1;
    }
    m.suspend_debug(0);
    m.reset_variables();
    for (const Variable &v : vars) m.register_variable(v.index, nullptr);
    m.resume_debug();

    std::string header = "tick";
    for (const Variable &v : vars) header += ',' + v.name;
    std::printf("%s\n", header.c_str());

    int status = 0;
    for (unsigned n = 0; n < scans; ++n) {
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        if (m.get_data(&tick, &size, &buffer) != 0) {
            std::fprintf(stderr, "the module stopped\n");
            status = 1;
            break;
        }
        // The row is made before the buffer is given back: from then on the
        // next scan may write the buffer again.
        std::string row;
        const bool whole = decode(vars, static_cast<const uint8_t *>(buffer), size, tick, row);
        m.free_data();
        if (!whole) {
            std::fprintf(stderr, "a snapshot of %u bytes does not match the manifest\n",
                         static_cast<unsigned>(size));
            status = 1;
            break;
        }
        std::printf("%s\n", row.c_str());
    }
    m.stop();
    return std::fflush(stdout) == 0 ? status : 1;
}
