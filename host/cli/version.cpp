// The version table. A library the tool starts to link adds its row to
// kLibraries below, and nothing else changes.
#include "host/cli/version.h"

#include <mbedtls/version.h>
#include <modbus/modbus-version.h>
#include <mosquitto.h>
#include <CLI/Version.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/session/python_service.h"

// clang-format off
#define PLC_HOST_STRING_OF(x) #x
#define PLC_HOST_VERSION_OF(major, minor, patch) \
    PLC_HOST_STRING_OF(major) "." PLC_HOST_STRING_OF(minor) "." PLC_HOST_STRING_OF(patch)
// clang-format on

namespace host::cli {
namespace {

struct Row {
    const char *name;
    const char *version;
};

// clang-format off
const Row kLibraries[] = {
    {"CLI11",         CLI11_VERSION},
    {"nlohmann-json", PLC_HOST_VERSION_OF(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                                          NLOHMANN_JSON_VERSION_PATCH)},
    {"Boost.Beast",   PLC_HOST_BOOST_VERSION},
    {"libmodbus",     LIBMODBUS_VERSION_STRING},
    {"open62541",     PLC_HOST_OPEN62541_VERSION},
    {"mbedTLS",       MBEDTLS_VERSION_STRING},
    {"libmosquitto",  PLC_HOST_VERSION_OF(LIBMOSQUITTO_MAJOR, LIBMOSQUITTO_MINOR, LIBMOSQUITTO_REVISION)},
    {"nanopb",        PLC_HOST_NANOPB_VERSION},
    {"Python",        python_description()},
    {"compiler",      "g++ " __VERSION__},
};
// clang-format on

// The build the module file is: its size and a 64-bit FNV-1a hash of its
// bytes, which tell two builds apart without loading either.
std::string module_identity(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "not found at " + path;
    uint64_t hash = 14695981039346656037ull;
    uint64_t size = 0;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it, ++size) {
        hash ^= static_cast<unsigned char>(*it);
        hash *= 1099511628211ull;
    }
    char text[64];
    std::snprintf(text, sizeof text, "fnv1a-64 %016llx, %llu bytes", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(size));
    return path + " (" + text + ")";
}

std::string row(const std::string &name, const std::string &value) {
    return "  " + name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + value + "\n";
}

}  // namespace

std::string version_text(const std::string &module_path) {
    std::string out = "plc_host " PLC_HOST_VERSION "\n";
    out += row("module", module_identity(module_path));
    for (const Row &library : kLibraries) out += row(library.name, library.version);
    return out;
}

}  // namespace host::cli
