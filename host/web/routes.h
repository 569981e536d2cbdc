// The web monitor's routes: the embedded page and the JSON API.
#pragma once

#include "host/web/context.h"
#include "host/web/http.h"

namespace host::web {

// Largest request body accepted; a force or release request is far smaller.
inline constexpr size_t kMaxBody = 4096;

void add_routes(Router &router, WebContext &context);

}  // namespace host::web
