// The HTTP server of the web monitor, on cpp-httplib: every request is handed
// to the tool's own route table in the tool's own request and response types.
#include "host/web/server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "host/web/routes.h"

namespace host::web {
namespace {

// Each open event stream holds one thread, so the pool is a good deal
// larger than the number of streams allowed, and page requests still find
// a free thread while every stream is open.
constexpr size_t kThreads = 24;

Request to_request(const httplib::Request &in) {
    Request out;
    out.method = in.method == "HEAD" ? "GET" : in.method;
    out.path = in.path;
    for (const auto &[name, value] : in.params) out.params.emplace(name, value);
    for (const auto &[name, value] : in.headers) out.headers.emplace(name, value);
    out.body = in.body;
    return out;
}

// Feeds a stream's chunks to the library, waiting up to a second between
// them for the stream to say it has more.
struct StreamFeed {
    std::shared_ptr<ResponseStream> stream;
    std::mutex mutex;
    std::condition_variable ready;
    bool woken = true;
    bool started = false;
};

void to_response(Response &in, httplib::Response &out) {
    out.status = in.status;
    for (const auto &[name, value] : in.headers) out.set_header(name, value);
    if (!in.stream) {
        if (!in.content_type.empty() || !in.body.empty()) out.set_content(std::move(in.body), in.content_type);
        return;
    }
    auto feed = std::make_shared<StreamFeed>();
    feed->stream = in.stream;
    out.set_chunked_content_provider(
        in.content_type,
        [feed](size_t, httplib::DataSink &sink) {
            if (!feed->started) {
                feed->started = true;
                std::weak_ptr<StreamFeed> weak = feed;
                feed->stream->start([weak] {
                    if (auto f = weak.lock()) {
                        {
                            std::lock_guard lock(f->mutex);
                            f->woken = true;
                        }
                        f->ready.notify_one();
                    }
                });
            }
            {
                std::unique_lock lock(feed->mutex);
                feed->ready.wait_for(lock, std::chrono::seconds(1), [&] { return feed->woken; });
                feed->woken = false;
            }
            std::string out;
            const bool more = feed->stream->next(out);
            if (!out.empty() && !sink.write(out.data(), out.size())) return false;
            if (!more) sink.done();
            return true;
        },
        [feed](bool) { feed->stream->finished(); });
}

}  // namespace

struct WebServer::Impl {
    httplib::Server server;
    Router router;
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
    add_routes(impl_->router, context);
    const Router &router = impl_->router;
    auto handle = [&router](const httplib::Request &req, httplib::Response &res) {
        Response out;
        router.dispatch(to_request(req), out);
        to_response(out, res);
    };
    s.Get(".*", handle);
    s.Post(".*", handle);
    s.set_error_handler(httplib::Server::HandlerWithResponse([&router](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Response out;
        router.refuse(res.status, out);
        to_response(out, res);
        return httplib::Server::HandlerResponse::Handled;
    }));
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
