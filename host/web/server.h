// The web monitor's HTTP server: the page and the JSON API on one address,
// answered on a pool of threads of its own.
#pragma once

#include <memory>
#include <string>

#include "host/base/listen_address.h"
#include "host/web/context.h"

namespace host::web {

class WebServer {
public:
    explicit WebServer(WebContext &context);
    ~WebServer();

    // Binds the address and starts answering; returns the port bound, or -1
    // with an error.
    int start(const ListenAddress &address, std::string &error);

    // Ends every event stream, stops answering and waits for the threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host::web
