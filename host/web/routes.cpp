// The web monitor's API:
//
//   GET  /api/variables                 the manifest
//   GET  /api/values?names=A,B          the newest snapshot's values
//   GET  /api/stream?names=A,B&every=N  one event per N snapshots
//   GET  /api/log?level=N&since=ID      the module's log
//   GET  /api/status                    scan rate, observed period, forces, device health
//   GET  /api/forces                    the force table
//   GET  /api/trend?since=MS            the trend's pens and history
//   GET  /api/trend.csv                 the same as CSV, in the notation of trace
//   POST /api/trend    {"pens": [NAME...]}
//   POST /api/force    {"name": ..., "value": ...}
//   POST /api/write    {"name": ..., "value": ...}          once; the controller may overwrite it
//   POST /api/pulse    {"name": ..., "scans": N}            a BOOL TRUE for N scans, then FALSE
//   POST /api/release  {"name": ...} or {"all": true}
#include "host/web/routes.h"
#include "host/base/text.h"

#include <charconv>

#include "host/session/write_check.h"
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
    // from_chars takes no sign or leading space for an unsigned number and reports an empty text
    // or an overflow as an error. It stops at the first other character, so "12x" is refused
    // because the end pointer falls short of the text's end.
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
    if (!v) fail(res, 400, "unknown variable '" + quoted_input(it->get<std::string>()) + "'");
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
    // the module's log at level 2, as for every force the tool makes. A
    // device's input forced from the page is the page's until the device's
    // value next changes.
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

// The value of a request's "value" in the variable's type, or none after a
// refusal has been sent.
std::optional<Bytes> value_of(const Json &body, const Variable &v, Response &res) {
    auto it = body.find("value");
    std::optional<std::string> text = it == body.end() ? std::nullopt : literal_text(*it);
    if (!text) {
        fail(res, 400, "\"value\" must be an IEC literal such as TRUE, 42, 16#FF or T#2s");
        return std::nullopt;
    }
    std::string error;
    auto value = parse_value(v.type, *text, error);
    if (!value) fail(res, 400, v.name + ": " + error);
    return value;
}

void write(const Request &req, Response &res, WebContext &ctx) {
    auto body = write_request(req, res, ctx);
    if (!body) return;
    const Variable *v = named(*body, res, ctx.manifest);
    if (!v) return;
    auto value = value_of(*body, *v, res);
    if (!value) return;
    if (const std::string why = write_refusal(ctx.session, *v, false); !why.empty()) return fail(res, 409, why);
    ctx.session.write(v->index, *value, "page");
    reply(res, 200, Json{{"written", v->name}, {"value", format_value(v->type, value->data())}});
}

void pulse(const Request &req, Response &res, WebContext &ctx) {
    auto body = write_request(req, res, ctx);
    if (!body) return;
    const Variable *v = named(*body, res, ctx.manifest);
    if (!v) return;
    uint64_t scans = kDefaultPulseScans;
    if (auto it = body->find("scans"); it != body->end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() < 1 || it->get<uint64_t>() > kMaxPulseScans)
            return fail(res, 400, "\"scans\" must be a whole number from 1 to " + std::to_string(kMaxPulseScans));
        scans = it->get<uint64_t>();
    }
    if (const std::string why = write_refusal(ctx.session, *v, true); !why.empty())
        return fail(res, v->type == Type::BOOL ? 409 : 400, why);
    ctx.session.pulse(v->index, true, static_cast<uint32_t>(scans), "page");
    reply(res, 200, Json{{"pulsed", v->name}, {"scans", scans}});
}

Json forces_json(WebContext &ctx) {
    const double now = ctx.clock.seconds();
    Json rows = Json::array();
    for (const ForceRecord &r : ctx.session.force_table()) {
        const Variable *v = ctx.manifest.at(r.index);
        if (!v) continue;
        rows.push_back(Json{{"name", v->name},
                            {"value", r.value.size() >= type_size(v->type) ? format_value(v->type, r.value.data()) : "?"},
                            {"source", r.origin.source.empty() ? "tool" : r.origin.source},
                            {"since", r.origin.host_time},
                            {"age", std::max(0.0, now - r.origin.host_time)}});
    }
    return rows;
}

Json devices_json(WebContext &ctx) {
    const double now = ctx.clock.seconds();
    Json out = Json::array();
    for (const DeviceHealth &d : ctx.devices.devices()) {
        Json inputs = Json::array();
        for (uint32_t index : d.inputs)
            if (const Variable *v = ctx.manifest.at(index)) inputs.push_back(v->name);
        out.push_back(Json{{"name", d.name},
                           {"connected", d.connected},
                           {"lost_since", d.lost_since ? Json(*d.lost_since) : Json(nullptr)},
                           {"last_good_poll", d.last_good_poll ? Json(*d.last_good_poll) : Json(nullptr)},
                           {"seconds_since_poll", d.last_good_poll ? Json(std::max(0.0, now - *d.last_good_poll))
                                                                   : Json(nullptr)},
                           {"last_error", d.last_error},
                           {"errors", d.errors},
                           {"poll_rate", d.poll_rate},
                           {"inputs", std::move(inputs)}});
    }
    return out;
}

Json pen_names(const std::vector<const Variable *> &pens) {
    Json names = Json::array();
    for (const Variable *v : pens) names.push_back(v->name);
    return names;
}

void trend(const Request &req, Response &res, WebContext &ctx) {
    uint64_t since = 0;
    if (req.has_param("since")) {
        auto n = parse_count(req.param("since"), 0, UINT32_MAX);
        if (!n) return fail(res, 400, "since must be a host time in whole milliseconds");
        since = *n;
    }
    const auto history = ctx.trend.history(static_cast<uint32_t>(since));
    const auto [tick, ms] = ctx.trend.latest();
    Json pens = Json::array();
    for (const TrendStore::Series &s : history) {
        Json t = Json::array(), v = Json::array();
        for (const TrendStore::Point &p : s.points) {
            t.push_back(p.ms / 1000.0);
            v.push_back(TrendStore::number(*s.variable, p.image));
        }
        pens.push_back(Json{{"name", s.variable->name}, {"type", type_name(s.variable->type)}, {"t", std::move(t)}, {"v", std::move(v)}});
    }
    reply(res, 200, Json{{"pens", std::move(pens)}, {"version", ctx.trend.pens_version()}, {"tick", tick}, {"time", ms / 1000.0}, {"capacity_points", ctx.trend.capacity()}, {"bytes", ctx.trend.bytes()}, {"max_bytes", ctx.trend.max_bytes()}});
}

std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// One row per snapshot in which a pen changed, every pen at its value then.
void trend_csv(Response &res, WebContext &ctx) {
    const auto history = ctx.trend.history();
    std::string out = "tick,host_time_s";
    for (const TrendStore::Series &s : history) out += "," + csv_field(s.variable->name);
    out += "\n";
    std::vector<size_t> at(history.size(), 0);
    std::vector<std::string> shown(history.size());
    for (;;) {
        // The next moment any pen changed.
        bool any = false;
        TrendStore::Point next;
        for (size_t i = 0; i < history.size(); ++i) {
            if (at[i] >= history[i].points.size()) continue;
            const TrendStore::Point &p = history[i].points[at[i]];
            if (!any || p.tick < next.tick) next = p, any = true;
        }
        if (!any) break;
        for (size_t i = 0; i < history.size(); ++i)
            while (at[i] < history[i].points.size() && history[i].points[at[i]].tick == next.tick)
                shown[i] = TrendStore::text(*history[i].variable, history[i].points[at[i]++].image);
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%u,%.3f", next.tick, next.ms / 1000.0);
        out += stamp;
        for (const std::string &s : shown) out += "," + csv_field(s);
        out += "\n";
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"trace.csv\"");
    res.set_content(std::move(out), "text/csv");
}

void set_pens(const Request &req, Response &res, WebContext &ctx) {
    const WriteCheck check = check_same_origin(req.header("Origin"), req.header("Host"));
    if (check.status != 0) return fail(res, check.status, check.error);
    if (req.body.size() > kMaxBody)
        return fail(res, 400, "the request body is over " + std::to_string(kMaxBody) + " bytes");
    Json body = Json::parse(req.body, nullptr, false);
    auto it = body.is_object() ? body.find("pens") : body.end();
    if (body.is_discarded() || !body.is_object() || it == body.end() || !it->is_array())
        return fail(res, 400, "the trend takes {\"pens\": [NAME...]}");
    std::vector<const Variable *> pens;
    for (const Json &name : *it) {
        const Variable *v = name.is_string() ? ctx.manifest.find(name.get<std::string>()) : nullptr;
        if (!v) return fail(res, 400, "unknown variable " + name.dump());
        pens.push_back(v);
    }
    std::string error;
    if (!ctx.trend.set_pens(pens, error)) return fail(res, 400, error);
    reply(res, 200, Json{{"pens", pen_names(ctx.trend.pens())}, {"version", ctx.trend.pens_version()}});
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
        body["forced"] = ctx.session.force_table().size();
        body["devices"] = devices_json(ctx);
        body["trend_version"] = ctx.trend.pens_version();
        reply(res, 200, body);
    });
    router.get("/api/forces", [&ctx](const Request &, Response &res) {
        Json forces = forces_json(ctx);
        const size_t count = forces.size();
        reply(res, 200, Json{{"forces", std::move(forces)}, {"count", count}});
    });
    router.get("/api/trend", [&ctx](const Request &req, Response &res) { trend(req, res, ctx); });
    router.get("/api/trend.csv", [&ctx](const Request &, Response &res) { trend_csv(res, ctx); });
    router.post("/api/trend", [&ctx](const Request &req, Response &res) { set_pens(req, res, ctx); });
    router.post("/api/write", [&ctx](const Request &req, Response &res) { write(req, res, ctx); });
    router.post("/api/pulse", [&ctx](const Request &req, Response &res) { pulse(req, res, ctx); });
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
