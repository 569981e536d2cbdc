// The HTTP server of the web monitor, on cpp-httplib.
#include "host/web/server.h"

#include <thread>

#include <httplib.h>

#include "host/web/routes.h"

namespace host::web {
namespace {

// Each open event stream holds one thread, so the pool is a good deal
// larger than the number of streams allowed, and page requests still find
// a free thread while every stream is open.
constexpr size_t kThreads = 24;

}  // namespace

struct WebServer::Impl {
    httplib::Server server;
    std::thread thread;
};

WebServer::WebServer(WebContext &context) : impl_(std::make_unique<Impl>()) {
    httplib::Server &s = impl_->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.set_payload_max_length(kMaxBody);
    // Short keep-alive and read limits let a stop end idle connections soon
    // and keep a silent peer from holding a thread for long.
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    add_routes(s, context);
}

WebServer::~WebServer() { stop(); }

int WebServer::start(const ListenAddress &address, std::string &error) {
    httplib::Server &s = impl_->server;
    int port = address.port;
    if (port == 0) {
        port = s.bind_to_any_port(address.host);
    } else if (!s.bind_to_port(address.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                " (the address is not this machine's, or the port is taken)";
        return -1;
    }
    impl_->thread = std::thread([&s] { s.listen_after_bind(); });
    // A stop is only heard once the server runs, so the start waits for it.
    for (int i = 0; i < 2000 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void WebServer::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

}  // namespace host::web
