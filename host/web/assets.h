// The web monitor's page and libraries, embedded into the tool at build time
// (the build generates the table from host/web/assets).
#pragma once

#include <cstddef>
#include <string_view>

namespace host::web {

struct Asset {
    const char *path;  // the URL path it is served under
    const char *content_type;
    const unsigned char *data;
    size_t size;
};

// The file served under path, or null.
const Asset *find_asset(std::string_view path);

}  // namespace host::web
