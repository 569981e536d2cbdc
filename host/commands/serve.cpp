// The serve command: the module runs as for every command, and each pass of
// the run loop hands the snapshots and log messages that arrived to the web
// monitor, whose own threads answer the browsers.
#include "host/commands/serve.h"
#include "host/base/messages.h"
#include "host/base/text.h"

#include <cstdio>

#include "host/session/python_service.h"
#include "host/web/access.h"
#include "host/web/server.h"

namespace host::web {
namespace {

// Queued snapshots per stream client: a second at a 1 ms period, about a
// minute at the default 50 ms; a snapshot of every variable takes about 10 KiB.
constexpr size_t kClientQueue = 1024;
constexpr size_t kMaxStreams = 16;
constexpr size_t kLogRecords = 5000;

int refuse(const std::string &message) {
    print_error(message);
    return kExitBadInput;
}

}  // namespace

int command_serve(Runner &runner, const Module &module, const Manifest &manifest, const ServeOptions &options) {
    std::string error;
    const auto parsed = parse_listen_address(options.listen, {.option = "--listen"}, error);
    if (!parsed) return refuse(error);
    const ListenAddress &address = *parsed;

    WebSettings settings;
    settings.read_only = options.read_only;
    settings.loopback_only = is_loopback(address.host);
    for (const std::string &name : options.watch) {
        const Variable *v = manifest.find(name);
        if (!v) return refuse("--watch: unknown variable '" + quoted_input(name) + "'");
        settings.watch.push_back(v->name);
    }
    if (!options.token_file.empty()) {
        auto token = read_token_file(options.token_file, error);
        if (!token) return refuse(error);
        settings.token = *token;
    } else {
        settings.token = new_token();
    }

    // Every variable is traced for the whole run, so that any of them can be
    // watched or charted at once; the whole table fits one snapshot.
    for (const Variable &v : manifest.variables()) runner.watch(v.index);

    StreamHub hub(kClientQueue, kMaxStreams);
    LogStore log(kLogRecords);
    ScanStatusBoard stats;
    const double period_ms = static_cast<double>(*module.common_ticktime) / 1e6;
    TrendStore trend(TrendStore::capacity_for_period(period_ms));
    WebContext context{manifest, runner.session(), hub, log, stats, settings, runner.devices(), trend, runner.clock()};
    WebServer server(context);
    const int port = server.start(address, error);
    if (port < 0) return refuse(error);

    const std::string where = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                              ":" + std::to_string(port);
    // The address and the token are the tool's own messages, on standard
    // error as all of them are. The token is shown on purpose: the user
    // opens the page with it.
    if (!is_loopback(address.host))
        print_warning("listening on " + address.host + ", which other machines can reach");
    if (options.read_only) {
        std::fprintf(stderr, "plc_host: web monitor at http://%s/ (read-only: force and release are refused)\n", where.c_str());
    } else if (!options.token_file.empty()) {
        std::fprintf(stderr, "plc_host: web monitor at http://%s/ (token from %s)\n", where.c_str(), options.token_file.c_str());
    } else {
        std::fprintf(stderr, "plc_host: web monitor at http://%s/#token=%s\n", where.c_str(), settings.token.c_str());
        std::fprintf(stderr, "plc_host: session token %s (send it as \"Authorization: Bearer TOKEN\" to force and release)\n",
                     settings.token.c_str());
    }
    std::fprintf(stderr, "plc_host: press Ctrl-C to stop\n");
    std::fflush(stderr);
    announce_python();

    auto pump = [&] {
        stats.set_period_ms(static_cast<double>(*module.common_ticktime) / 1e6);
        for (Snapshot &snap : runner.take_snapshots()) {
            stats.add(snap);
            trend.add(snap);
            hub.publish(std::make_shared<const Snapshot>(std::move(snap)));
        }
        log.add(runner.log().poll());
        stats.set_scan_rate(runner.scan_rate(), runner.scans(), runner.clock().seconds());
    };
    const int code = runner.run(
        [&](double) {
            pump();
            return true;
        },
        5,
        [&] {
            pump();
            hub.close();
            server.stop();
        });
    std::fprintf(stderr, "plc_host: stopped after %u scans (%.1f scans/s), %llu stream events dropped\n", runner.scans(),
                 runner.scan_rate(), static_cast<unsigned long long>(hub.dropped()));
    return code;
}

}  // namespace host::web
