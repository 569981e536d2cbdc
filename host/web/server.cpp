// The HTTP server of the web monitor, on Boost.Beast and Boost.Asio: every
// request is handed to the tool's own route table in the tool's own request
// and response types.
#include "host/web/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "host/os/net.h"
#include "host/web/routes.h"

namespace host::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;
using Executor = asio::any_io_executor;  // each connection's: a strand of its own

// The read buffer holds one request head and body and whatever the peer has
// already sent after them (pipelined requests); it never grows beyond this.
constexpr size_t kBufferLimit = WebServer::kHeaderLimit + kMaxBody + 4096;

// Event streams send at least this often, so that a peer that went away is
// found even when no snapshot arrives.
constexpr auto kStreamTick = std::chrono::seconds(1);

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class Connection;

// Every open connection, for the cap on their number and for a stop.
class Registry {
public:
    // Adds the connection; returns the one to close to make room, if any.
    std::shared_ptr<Connection> add(const std::shared_ptr<Connection> &connection);
    void remove(const Connection *connection);
    std::vector<std::shared_ptr<Connection>> all();
    bool empty() {
        std::lock_guard lock(mutex_);
        return connections_.empty();
    }
    // Waits until every connection has gone, or the time has passed.
    void wait_empty(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        gone_.wait_for(lock, timeout, [&] { return connections_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable gone_;
    std::list<std::weak_ptr<Connection>> connections_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The socket's executor is a strand of its own, which every handler of
    // the connection runs on.
    Connection(tcp::socket socket, const Router &router, Registry &registry)
        : stream_(std::move(socket)), strand_(stream_.get_executor()), tick_(strand_), router_(router), registry_(registry) {}

    ~Connection() {
        if (events_) events_->finished();
    }

    int64_t last_active() const { return active_ns_.load(std::memory_order_relaxed); }

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->read_head(); });
    }

    // Closes now, or for an event stream once its last event is out.
    void close_soon() {
        asio::post(strand_, [self = shared_from_this()] {
            if (self->events_ && !self->closed_) {
                self->pump();
            } else {
                self->close();
            }
        });
    }

    // Closes at once, dropping whatever was not sent.
    void close_now() {
        asio::post(strand_, [self = shared_from_this()] { self->close(); });
    }

private:
    template <class F>
    auto on_strand(F &&f) {
        return asio::bind_executor(strand_, std::forward<F>(f));
    }

    void touch() { active_ns_.store(now_ns(), std::memory_order_relaxed); }

    void read_head() {
        if (closed_) return;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(WebServer::kHeaderLimit));
        parser_->body_limit(kMaxBody);
        // One deadline for the whole request, head and body, from the end of
        // the previous answer: a peer that trickles bytes gains no time.
        stream_.expires_after(WebServer::kRequestTime);
        http::async_read_header(stream_, buffer_, *parser_,
                                on_strand([self = shared_from_this()](beast::error_code ec, size_t) {
                                    self->on_head(ec);
                                }));
    }

    void on_head(beast::error_code ec) {
        if (closed_) return;
        touch();
        if (ec) return refuse_or_close(ec);
        const auto &head = parser_->get();
        size_t fields = 0;
        for (auto it = head.begin(); it != head.end(); ++it) ++fields;
        if (fields > WebServer::kMaxHeaders) return refuse(431);
        // One message has one length and one addressee (RFC 9112): a second
        // Content-Length or Host is how requests are smuggled past proxies.
        if (head.count(http::field::host) > 1 || head.count(http::field::content_length) > 1) return refuse(400);
        const auto length = head.find(http::field::content_length);
        if (length != head.end() && length->value().find(',') != beast::string_view::npos) return refuse(400);
        // Only chunked is a transfer coding the server reads.
        if (head.count(http::field::transfer_encoding) != 0 && !parser_->chunked()) return refuse(400);
        if (parser_->is_done()) return on_request();
        // A client that waits for leave to send its body (curl does for a
        // body of over a kilobyte) is given it.
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     on_strand([self = shared_from_this()](beast::error_code ec, size_t) {
                                         if (ec) return self->close();
                                         self->read_body();
                                     }));
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         on_strand([self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); }));
    }

    void on_body(beast::error_code ec) {
        if (closed_) return;
        touch();
        if (ec) return refuse_or_close(ec);
        on_request();
    }

    // A request that failed to arrive: a peer that went away or ran out of
    // time is closed without a word; one that broke a rule is told why.
    void refuse_or_close(beast::error_code ec) {
        if (ec == http::error::body_limit) return refuse(413);
        if (ec == http::error::header_limit) return refuse(431);
        const bool broken_rule = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                                 ec != http::error::end_of_stream && ec != http::error::partial_message;
        if (broken_rule) return refuse(400);
        close();
    }

    void refuse(int status) {
        Response res;
        router_.refuse(status, res);
        keep_alive_ = false;
        send(res, false);
    }

    void on_request() {
        auto &msg = parser_->get();
        Request req;
        req.method = std::string(msg.method_string());
        const bool head_only = msg.method() == http::verb::head;
        if (head_only) req.method = "GET";
        if (!parse_target(std::string(msg.target()), req)) return refuse(400);
        for (const auto &field : msg) req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        req.body = std::move(msg.body());
        keep_alive_ = msg.keep_alive();
        version_ = msg.version();
        Response res;
        router_.dispatch(req, res);
        if (res.stream) return start_stream(res);
        send(res, head_only);
    }

    void send(Response &res, bool head_only) {
        auto answer = std::make_shared<http::response<http::string_body>>();
        answer->version(version_);
        answer->result(static_cast<unsigned>(res.status));
        for (const auto &[name, value] : res.headers) answer->set(name, value);
        if (!res.content_type.empty()) answer->set(http::field::content_type, res.content_type);
        answer->body() = std::move(res.body);
        answer->keep_alive(keep_alive_);
        answer->prepare_payload();
        // A HEAD answer names the length of the body it does not send.
        if (head_only) answer->body().clear();
        stream_.expires_after(WebServer::kWriteTime);
        http::async_write(stream_, *answer,
                          on_strand([self = shared_from_this(), answer](beast::error_code ec, size_t) {
                              self->touch();
                              if (ec || !self->keep_alive_) return self->close();
                              self->read_head();
                          }));
    }

    void start_stream(Response &res) {
        events_ = res.stream;
        auto head = std::make_shared<http::response<http::empty_body>>();
        head->version(version_);
        head->result(static_cast<unsigned>(res.status));
        for (const auto &[name, value] : res.headers) head->set(name, value);
        head->set(http::field::content_type, res.content_type);
        head->chunked(true);
        head->keep_alive(false);
        writing_ = true;
        stream_.expires_after(WebServer::kWriteTime);
        // Only the head: the chunks follow as the events come.
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        http::async_write_header(stream_, *serializer,
                                 on_strand([self = shared_from_this(), head, serializer](beast::error_code ec, size_t) {
                                     self->on_written(ec);
                                 }));
        std::weak_ptr<Connection> weak = weak_from_this();
        Executor strand = strand_;
        // Called on the collecting thread: it only posts a note.
        events_->start([weak, strand] {
            asio::post(strand, [weak] {
                if (auto self = weak.lock()) self->pump();
            });
        });
        arm_tick();
    }

    void arm_tick() {
        tick_.expires_after(kStreamTick);
        tick_.async_wait(on_strand([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            self->pump();
            self->arm_tick();
        }));
    }

    // Sends what the event stream has ready, one write at a time.
    void pump() {
        if (closed_ || (ending_ && !writing_)) return;
        if (writing_) {
            more_ = true;
            return;
        }
        std::string out;
        if (!events_->next(out)) ending_ = true;
        chunk_.clear();
        if (!out.empty()) {
            char size[20];
            std::snprintf(size, sizeof size, "%zx\r\n", out.size());
            chunk_ = size + out + "\r\n";
        }
        if (ending_) chunk_ += "0\r\n\r\n";
        if (chunk_.empty()) return;
        writing_ = true;
        stream_.expires_after(WebServer::kWriteTime);
        asio::async_write(stream_, asio::buffer(chunk_),
                          on_strand([self = shared_from_this()](beast::error_code ec, size_t) { self->on_written(ec); }));
    }

    void on_written(beast::error_code ec) {
        writing_ = false;
        touch();
        // Nothing is read while a stream is open; no deadline runs between writes.
        stream_.expires_never();
        if (ec || ending_) return close();
        if (more_) {
            more_ = false;
            pump();
        }
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        tick_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        if (events_) events_->finished();
        registry_.remove(this);
    }

    beast::tcp_stream stream_;
    Executor strand_;
    asio::steady_timer tick_;
    const Router &router_;
    Registry &registry_;
    beast::flat_buffer buffer_{kBufferLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<ResponseStream> events_;
    std::string chunk_;
    std::atomic<int64_t> active_ns_{now_ns()};
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool writing_ = false;
    bool more_ = false;
    bool ending_ = false;
    bool closed_ = false;
};

std::shared_ptr<Connection> Registry::add(const std::shared_ptr<Connection> &connection) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Connection> idlest;
    size_t open = 0;
    for (auto it = connections_.begin(); it != connections_.end();) {
        auto c = it->lock();
        if (!c) {
            it = connections_.erase(it);
            continue;
        }
        ++open;
        if (!idlest || c->last_active() < idlest->last_active()) idlest = c;
        ++it;
    }
    connections_.push_back(connection);
    return open >= WebServer::kMaxConnections ? idlest : nullptr;
}

void Registry::remove(const Connection *connection) {
    {
        std::lock_guard lock(mutex_);
        connections_.remove_if([&](const std::weak_ptr<Connection> &w) {
            auto c = w.lock();
            return !c || c.get() == connection;
        });
    }
    gone_.notify_all();
}

std::vector<std::shared_ptr<Connection>> Registry::all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection>> out;
    for (const auto &w : connections_)
        if (auto c = w.lock()) out.push_back(c);
    return out;
}

}  // namespace

struct WebServer::Impl {
    asio::io_context io{static_cast<int>(kThreads)};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    Strand accept_strand = asio::make_strand(io);
    tcp::acceptor acceptor{accept_strand};
    asio::steady_timer retry{accept_strand};
    Router router;
    Registry registry;
    std::vector<std::thread> threads;
    bool stopping = false;  // on accept_strand

    void accept() {
        acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
            if (stopping || ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors or a like shortage: try again soon
                // rather than spin.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](beast::error_code e) {
                    if (!e && !stopping) accept();
                });
                return;
            }
            auto connection = std::make_shared<Connection>(std::move(socket), router, registry);
            if (auto idlest = registry.add(connection)) idlest->close_now();
            connection->start();
            accept();
        });
    }
};

WebServer::WebServer(WebContext &context) : impl_(std::make_unique<Impl>()) { add_routes(impl_->router, context); }

// A destructor must not throw, and a server that cannot stop cleanly as the
// tool ends has nobody left to tell: stop() is the place for its errors.
WebServer::~WebServer() {
    try {
        stop();
    } catch (...) {
    }
}

int WebServer::start(const ListenAddress &address, std::string &error) {
    const std::string where = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                              ":" + std::to_string(address.port);
    beast::error_code ec;
    tcp::endpoint endpoint;
    const auto ip = asio::ip::make_address(address.host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(ip, static_cast<unsigned short>(address.port));
    } else {
        tcp::resolver resolver(impl_->io);
        auto found = resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::passive, ec);
        if (ec || found.empty()) {
            error = "cannot listen on " + where + ": the name '" + address.host + "' does not resolve";
            return -1;
        }
        endpoint = found.begin()->endpoint();
    }
    tcp::acceptor &acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Two tools never share a port: the listener binds it for itself alone
    // (a system without the option still refuses a port another listener holds).
    if (!ec) os::net::exclusive_address(static_cast<std::intptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (ec == asio::error::address_in_use) {
            error = "cannot listen on " + where + ": port " + std::to_string(address.port) + " is in use";
        } else if (ec == boost::system::errc::address_not_available) {
            error = "cannot listen on " + where + ": the address is not this machine's";
        } else {
            error = "cannot listen on " + where + ": " + ec.message();
        }
        beast::error_code ignored;
        acceptor.close(ignored);
        return -1;
    }
    const int port = acceptor.local_endpoint(ec).port();
    asio::post(impl_->accept_strand, [impl = impl_.get()] { impl->accept(); });
    for (size_t i = 0; i < kThreads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
    return port;
}

void WebServer::stop() {
    Impl &impl = *impl_;
    if (impl.threads.empty()) return;
    asio::post(impl.accept_strand, [&impl] {
        impl.stopping = true;
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.retry.cancel();
    });
    // Event streams send their end (the hub is closed first) and the rest
    // close at once; whatever has not gone after a second is cut off.
    for (const auto &c : impl.registry.all()) c->close_soon();
    impl.registry.wait_empty(std::chrono::milliseconds(1000));
    impl.work.reset();
    impl.io.stop();
    for (std::thread &t : impl.threads) t.join();
    impl.threads.clear();
}

}  // namespace host::web
