// The web monitor's API:
//
//   GET  /api/variables                 the manifest
//   GET  /api/values?names=A,B          the newest snapshot's values
//   GET  /api/stream?names=A,B&every=N  one event per N snapshots
//   GET  /api/log?level=N&since=ID      the module's log
//   GET  /api/status                    scan rate and observed period
//   POST /api/force    {"name": ..., "value": ...}
//   POST /api/release  {"name": ...} or {"all": true}
#include "host/web/routes.h"

#include <charconv>

#include "host/web/access.h"
#include "host/web/assets.h"
#include "host/web/event_stream.h"
#include "host/web/json_codec.h"

namespace host::web {
namespace {

void reply(Response &res, int status, const Json &body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(to_text(body), "application/json");
}

void fail(Response &res, int status, const std::string &message) { reply(res, status, error_json(message)); }

// A whole non-negative number within [low, high], or none.
std::optional<uint64_t> parse_count(const std::string &text, uint64_t low, uint64_t high) {
    uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<std::vector<const Variable *>> names_of(const Request &req, Response &res,
                                                      const Manifest &manifest) {
    std::string error;
    auto names = parse_names(req.param("names"), manifest, error);
    if (!names) fail(res, 400, error);
    return names;
}

// The JSON object of a write request that passed the access check, or none
// after a refusal has been sent.
std::optional<Json> write_request(const Request &req, Response &res, const WebContext &ctx) {
    const WriteCheck check = check_write(ctx.settings.read_only, ctx.settings.token,
                                         req.header("Authorization"), req.header("Origin"),
                                         req.header("Host"));
    if (check.status != 0) {
        fail(res, check.status, check.error);
        return std::nullopt;
    }
    if (req.body.size() > kMaxBody) {
        fail(res, 400, "the request body is over " + std::to_string(kMaxBody) + " bytes");
        return std::nullopt;
    }
    // JSON sent over HTTP has no byte order mark (RFC 8259); a body that
    // begins with one was not made by the page and is refused like any other
    // malformed body, not read past.
    const bool bom = req.body.compare(0, 3, "\xEF\xBB\xBF") == 0;
    Json body = bom ? Json(nullptr) : Json::parse(req.body, nullptr, false);
    if (bom || body.is_discarded() || !body.is_object()) {
        fail(res, 400, "the request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

const Variable *named(const Json &body, Response &res, const Manifest &manifest) {
    auto it = body.find("name");
    if (it == body.end() || !it->is_string()) {
        fail(res, 400, "\"name\" must be a variable name");
        return nullptr;
    }
    const Variable *v = manifest.find(it->get<std::string>());
    if (!v) fail(res, 400, "unknown variable '" + it->get<std::string>() + "'");
    return v;
}

void serve_asset(const Request &req, Response &res) {
    const Asset *asset = find_asset(req.path == "/" ? "/index.html" : req.path);
    if (!asset) {
        fail(res, 404, "no such page");
        return;
    }
    res.set_content(std::string(reinterpret_cast<const char *>(asset->data), asset->size), asset->content_type);
    // The page may not be framed by other sites, nor load anything but itself.
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
                   "frame-ancestors 'none'");
}

void stream(const Request &req, Response &res, WebContext &ctx) {
    auto names = names_of(req, res, ctx.manifest);
    if (!names) return;
    uint64_t every = 1;
    if (req.has_param("every")) {
        auto n = parse_count(req.param("every"), 1, 1000000);
        if (!n) return fail(res, 400, "every must be a whole number from 1 to 1000000");
        every = *n;
    }
    auto client = ctx.hub.subscribe(static_cast<unsigned>(every));
    if (!client) return fail(res, 503, ctx.hub.closed() ? "the tool is stopping" : "too many event streams are open");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.content_type = "text/event-stream";
    res.stream = std::make_shared<EventStream>(ctx.hub, std::move(client), std::move(*names), ctx.manifest);
}

void log(const Request &req, Response &res, WebContext &ctx) {
    std::optional<int> level;
    if (req.has_param("level")) {
        auto n = parse_count(req.param("level"), 0, 3);
        if (!n) return fail(res, 400, "level must be 0, 1, 2 or 3");
        level = static_cast<int>(*n);
    }
    uint64_t since = 0;
    if (req.has_param("since")) {
        auto n = parse_count(req.param("since"), 0, UINT64_MAX);
        if (!n) return fail(res, 400, "since must be a message id (a whole number)");
        since = *n;
    }
    Json entries = Json::array();
    const LogPage page = ctx.log.since(since, level, 1000);
    for (const LogRecord &r : page.records) entries.push_back(log_record_json(r));
    reply(res, 200, Json{{"entries", std::move(entries)}, {"next", page.next}, {"forgotten", ctx.log.forgotten()}});
}

void force(const Request &req, Response &res, WebContext &ctx) {
    auto body = write_request(req, res, ctx);
    if (!body) return;
    const Variable *v = named(*body, res, ctx.manifest);
    if (!v) return;
    auto it = body->find("value");
    std::optional<std::string> text = it == body->end() ? std::nullopt : literal_text(*it);
    if (!text) return fail(res, 400, "\"value\" must be an IEC literal such as TRUE, 42, 16#FF or T#2s");
    std::string error;
    auto value = parse_value(v->type, *text, error);
    if (!value) return fail(res, 400, v->name + ": " + error);
    // The debug session applies it after its next snapshot and writes it to
    // the module's log at level 2, as for every force the tool makes.
    ctx.session.force(v->index, *value, "page");
    reply(res, 200, Json{{"forced", v->name}, {"value", format_value(v->type, value->data())}});
}

void release(const Request &req, Response &res, WebContext &ctx) {
    auto body = write_request(req, res, ctx);
    if (!body) return;
    auto all = body->find("all");
    if (all != body->end()) {
        if (!all->is_boolean() || !all->get<bool>() || body->contains("name"))
            return fail(res, 400, "release takes {\"name\": NAME} or {\"all\": true}");
        ctx.session.release_all();
        return reply(res, 200, Json{{"released", "all"}});
    }
    const Variable *v = named(*body, res, ctx.manifest);
    if (!v) return;
    const bool was_forced = ctx.session.is_forced(v->index);
    ctx.session.release(v->index);
    reply(res, 200, Json{{"released", v->name}, {"was_forced", was_forced}});
}

}  // namespace

void add_routes(Router &router, WebContext &ctx) {
    router.set_guard([&ctx](const Request &req, Response &res) {
        if (!ctx.settings.loopback_only || is_loopback_host(req.header("Host"))) return true;
        fail(res, 403, "this tool answers only requests addressed to localhost or a loopback address");
        return false;
    });
    router.get("/", serve_asset);
    router.get("/index.html", serve_asset);
    router.get("/assets/*", serve_asset);
    // Browsers ask for an icon by themselves; the page has none.
    router.get("/favicon.ico", [](const Request &, Response &res) { res.status = 204; });
    router.get("/api/variables", [&ctx](const Request &, Response &res) {
        Json body = manifest_json(ctx.manifest);
        body["watch"] = ctx.settings.watch;
        body["read_only"] = ctx.settings.read_only;
        reply(res, 200, body);
    });
    router.get("/api/values", [&ctx](const Request &req, Response &res) {
        auto names = names_of(req, res, ctx.manifest);
        if (!names) return;
        SnapshotPtr snap = ctx.hub.latest(std::chrono::milliseconds(2000));
        if (!snap) return fail(res, 503, "the controller has made no snapshot yet");
        reply(res, 200, snapshot_json(*snap, *names, ctx.manifest));
    });
    router.get("/api/stream", [&ctx](const Request &req, Response &res) { stream(req, res, ctx); });
    router.get("/api/log", [&ctx](const Request &req, Response &res) { log(req, res, ctx); });
    router.get("/api/status", [&ctx](const Request &, Response &res) {
        Json body = status_json(ctx.stats.status());
        body["clients"] = ctx.hub.clients();
        body["dropped"] = ctx.hub.dropped();
        body["read_only"] = ctx.settings.read_only;
        reply(res, 200, body);
    });
    router.post("/api/force", [&ctx](const Request &req, Response &res) { force(req, res, ctx); });
    router.post("/api/release", [&ctx](const Request &req, Response &res) { release(req, res, ctx); });

    // What the server refuses by itself (an unknown path, a body over the
    // limit, a malformed request) is answered in JSON too; a body over the
    // limit is bad input like any other.
    router.set_refusal([](Response &res) {
        if (res.status == 413) {
            fail(res, 400, "the request body is over " + std::to_string(kMaxBody) + " bytes");
        } else if (res.status == 404) {
            fail(res, 404, "no such resource");
        } else {
            fail(res, res.status, res.status == 400 ? "malformed request" : "HTTP status " + std::to_string(res.status));
        }
    });
}

}  // namespace host::web
