// The web monitor's HTTP server: the page and the JSON API on one address,
// answered on a pool of threads of its own.
#pragma once

#include <memory>
#include <string>

#include "host/web/context.h"

namespace host::web {

struct ListenAddress {
    std::string host;  // as given, without the brackets of an IPv6 address
    int port = 0;      // 0: any free port
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:0". Fills error when malformed.
bool parse_listen_address(const std::string &text, ListenAddress &out, std::string &error);

// Whether an address stays on this machine.
bool is_loopback(const std::string &host);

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
