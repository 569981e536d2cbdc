// The web monitor's routes: the embedded page and the JSON API.
#pragma once

#include "host/web/context.h"

namespace httplib {
class Server;
}

namespace host::web {

// Largest request body accepted; a force or release request is far smaller.
inline constexpr size_t kMaxBody = 4096;

void add_routes(httplib::Server &server, WebContext &context);

}  // namespace host::web
