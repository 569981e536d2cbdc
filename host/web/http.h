// The web monitor's own view of HTTP: a request as the routes read it, the
// answer they fill in, and the table of routes. The routes depend on these
// alone, never on the library that speaks HTTP, so the server underneath can
// change without a route changing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host::web {

// Orders header names without regard to case, as HTTP compares them.
struct CaseInsensitiveLess {
    bool operator()(const std::string &a, const std::string &b) const;
};

struct Request {
    std::string method;                                               // "GET", "POST", ...
    std::string path;                                                 // decoded, without the query
    std::map<std::string, std::string> params;                        // decoded query parameters, first of a name
    std::map<std::string, std::string, CaseInsensitiveLess> headers;  // one value per name
    std::string body;

    bool has_param(const std::string &name) const { return params.count(name) != 0; }
    // The parameter's value, or empty when it is absent.
    std::string param(const std::string &name) const;
    // The header's value, or empty when it is absent.
    std::string header(const std::string &name) const;
};

// An answer that goes on after its head, as an event stream does. The server
// asks next() for more whenever the stream has said it has something and at
// least once a second, so a stream can send a keep-alive line when idle.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;

    // Called once, on the server's side, before the first next(): wake may be
    // called from any thread, any number of times, to say that next() has
    // something to send. It must return at once and never block.
    virtual void start(std::function<void()> wake) = 0;

    // Moves what is ready into out without waiting; false ends the stream
    // (after out is sent).
    virtual bool next(std::string &out) = 0;

    // The stream has ended, by next(), by the peer going away or by a stop.
    virtual void finished() {}
};

struct Response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set for an answer of unknown length (sent in chunks); body is unused.
    std::shared_ptr<ResponseStream> stream;

    void set_header(const std::string &name, const std::string &value);
    void set_content(std::string text, const std::string &type) {
        body = std::move(text);
        content_type = type;
    }
};

// Fills the request's path and parameters from a request target
// ("/api/values?names=A%2CB"): percent escapes decoded, and in the query a
// "+" taken as a space. Returns false for a target that is not a path.
bool parse_target(const std::string &target, Request &req);

using Handler = std::function<void(const Request &, Response &)>;

// The routes by method and path. A path ending in "*" takes every path that
// begins with what comes before it.
class Router {
public:
    void get(std::string path, Handler handler) { add("GET", std::move(path), std::move(handler)); }
    void post(std::string path, Handler handler) { add("POST", std::move(path), std::move(handler)); }

    // Runs before every route; returns false when it has answered the
    // request itself.
    void set_guard(std::function<bool(const Request &, Response &)> guard) { guard_ = std::move(guard); }

    // Answers a request that no route takes (404) and the requests that the
    // server refuses before any route sees them (400 malformed, 413 too
    // large, ...): res.status holds the status, and the body is to be filled.
    void set_refusal(std::function<void(Response &)> refusal) { refusal_ = std::move(refusal); }

    // Answers the request: the guard, then its route, else a 404 refusal.
    void dispatch(const Request &req, Response &res) const;

    // Fills res as a refusal with the status.
    void refuse(int status, Response &res) const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        Handler handler;
    };
    void add(std::string method, std::string path, Handler handler);

    std::vector<Route> routes_;
    std::function<bool(const Request &, Response &)> guard_;
    std::function<void(Response &)> refusal_;
};

}  // namespace host::web
