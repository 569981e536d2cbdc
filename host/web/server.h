// The web monitor's HTTP server: the page and the JSON API on one address.
//
// One event loop (Boost.Asio, on kThreads threads) serves every connection
// with asynchronous reads and writes, each connection on a strand of its own,
// so no number of slow or silent peers can occupy the server: there is no
// pool of threads a peer could fill. Every limit is applied while the bytes
// arrive, before more than the limit is kept:
//
// - the request line and headers together: kHeaderLimit bytes, at most
//   kMaxHeaders header lines, one Host and at most one Content-Length;
// - the body: kMaxBody bytes, chunked or not;
// - the whole request, head and body, must arrive within kRequestTime of the
//   connection's previous answer (or of its opening), however the bytes are
//   spread out: a peer that sends a byte now and then gains nothing;
// - each write of an answer or of an event must be taken by the peer within
//   kWriteTime;
// - at most kMaxConnections connections are open; a new one beyond that makes
//   room by closing the connection that has been idle longest.
//
// Requests on one connection are answered one after another in the order sent
// (pipelining). Range requests are not served: every answer is the whole
// resource with status 200 or the status of its refusal.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/base/listen_address.h"
#include "host/web/context.h"

namespace host::web {

class WebServer {
public:
    static constexpr size_t kThreads = 2;
    static constexpr size_t kMaxConnections = 64;
    static constexpr size_t kHeaderLimit = 8192;
    static constexpr size_t kMaxHeaders = 64;
    static constexpr auto kRequestTime = std::chrono::seconds(5);
    static constexpr auto kWriteTime = std::chrono::seconds(5);

    explicit WebServer(WebContext &context);
    ~WebServer();

    // Binds the address and starts answering; returns the port bound, or -1
    // with an error that names the address and port.
    int start(const ListenAddress &address, std::string &error);

    // Ends every event stream, stops answering and waits for the threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host::web
