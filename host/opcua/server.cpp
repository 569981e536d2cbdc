#include "host/opcua/server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/opcua/identity.h"
#include "host/opcua/server_impl.h"
#include "host/os/net.h"

namespace host::opcua {
namespace {

// The library's warnings and errors, as the tool's own lines on standard
// error; its information and debug messages are left out.
void log_line(void *context, UA_LogLevel level, UA_LogCategory, const char *message, va_list args) {
    if (level < UA_LOGLEVEL_WARNING || *static_cast<const bool *>(context)) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, message, args);
    std::fprintf(stderr, "plc_host: opcua: %s\n", line);
    std::fflush(stderr);
}

UA_ByteString byte_string(const std::vector<unsigned char> &bytes) {
    UA_ByteString s;
    s.length = bytes.size();
    s.data = const_cast<UA_Byte *>(bytes.data());
    return s;
}

void set_string(UA_String &target, const std::string &value) {
    UA_String_clear(&target);
    target = UA_String_fromChars(value.c_str());
}

// The client certificates of the trust folder: every file in it, DER or PEM.
bool read_trust_list(const std::string &dir, std::vector<std::vector<unsigned char>> &out, std::string &error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "--opcua-trust: '" + dir + "' is not a directory";
        return false;
    }
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        // mbedTLS reads a PEM file only with its terminating zero.
        if (!bytes.empty() && bytes[0] == '-') bytes.push_back(0);
        if (!bytes.empty()) out.push_back(std::move(bytes));
    }
    if (ec) {
        error = "--opcua-trust: cannot read '" + dir + "': " + ec.message();
        return false;
    }
    return true;
}

std::string url_host(const std::string &host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

Server::Impl::Impl(const Manifest &m, ServerSettings s) : manifest(m), settings(std::move(s)), model(build_model(m)) {
    logger.log = log_line;
    logger.context = &configuring;
}

Server::Impl::~Impl() {
    if (server) {
        if (started) UA_Server_run_shutdown(server);
        UA_Server_delete(server);
    }
    for (NodeState &node : nodes) {
        UA_NodeId_clear(&node.id);
        UA_NodeId_clear(&node.forced_id);
        UA_DataValue_clear(&node.value);
    }
    for (auto &[name, dn] : devices)
        for (UA_NodeId *id : {&dn.connected, &dn.errors, &dn.last_error, &dn.poll_rate}) UA_NodeId_clear(id);
}

void Server::Impl::run() {
    // Between scans the thread serves the network; the wait is short enough
    // that a scan's changes leave within a few milliseconds of arriving.
    const auto wait_ms = static_cast<UA_UInt32>(std::clamp(settings.period_ms / 2, 1.0, 10.0));
    UA_EventLoop *loop = UA_Server_getConfig(server)->eventLoop;
    auto next_devices = std::chrono::steady_clock::now();
    while (!stopping.load()) {
        loop->run(loop, wait_ms);
        std::vector<ScanUpdate> updates = feed.take();
        // The board is read before the scans are applied: the binding marks
        // a device lost before it forces the loss values, so no scan that
        // carries one is applied while its input still reads Good.
        const auto now = std::chrono::steady_clock::now();
        const bool full = now >= next_devices;
        if (full) next_devices = now + std::chrono::milliseconds(100);
        // A batch's inputs turn Good only when its first scan has the
        // device's fresh values: the batch's later scans may show them a
        // few milliseconds late, never a loss value as Good.
        if (full || !updates.empty()) refresh_devices(full, updates.empty() ? applied_changes : updates.front().changes);
        if (!updates.empty()) {
            applied_changes = updates.back().changes;
            apply(updates);
        }
    }
    std::vector<ScanUpdate> rest = feed.take();
    if (!rest.empty()) apply(rest);
}

Server::Server(const Manifest &manifest, ServerSettings settings)
    : impl_(std::make_unique<Impl>(manifest, std::move(settings))) {}

Server::~Server() {
    if (impl_->thread.joinable()) {
        impl_->stopping = true;
        impl_->thread.join();
    }
}

bool Server::open(std::string &error) {
    Impl &impl = *impl_;
    const ServerSettings &s = impl.settings;
    auto identity = load_or_create_identity(s.state_dir, error);
    if (!identity) return false;
    std::vector<std::vector<unsigned char>> trusted;
    if (!s.trust_dir.empty() && !read_trust_list(s.trust_dir, trusted, error)) return false;

    // The library binds without saying when it cannot, and shares a port
    // with another listener that reuses it: the address is tried first.
    const std::string url = "opc.tcp://" + url_host(s.address.host) + ":" + std::to_string(s.address.port);
    if (const std::string problem = os::net::bind_problem(s.address.host, s.address.port); !problem.empty()) {
        error = "--opcua-listen " + url_host(s.address.host) + ":" + std::to_string(s.address.port) + ": " + problem;
        return false;
    }

    UA_ServerConfig config;
    std::memset(&config, 0, sizeof config);
    config.logging = &impl.logger;
    UA_StatusCode rc = UA_ServerConfig_setBasics_withPort(&config, static_cast<UA_UInt16>(s.address.port));
    const UA_ByteString cert = byte_string(identity->certificate);
    const UA_ByteString key = byte_string(identity->key);
    if (rc == UA_STATUSCODE_GOOD) rc = UA_ServerConfig_addSecurityPolicyNone(&config, &cert);
    if (rc == UA_STATUSCODE_GOOD) rc = UA_ServerConfig_addSecurityPolicyBasic256Sha256(&config, &cert, &key);
    if (rc == UA_STATUSCODE_GOOD) rc = UA_ServerConfig_addSecurityPolicyAes128Sha256RsaOaep(&config, &cert, &key);
    if (rc == UA_STATUSCODE_GOOD) rc = UA_ServerConfig_addSecurityPolicyAes256Sha256RsaPss(&config, &cert, &key);
    if (rc == UA_STATUSCODE_GOOD) rc = UA_ServerConfig_addAllEndpoints(&config);
    if (rc != UA_STATUSCODE_GOOD) {
        UA_ServerConfig_clean(&config);
        error = std::string("--opcua-listen: cannot configure the server: ") + UA_StatusCode_name(rc);
        return false;
    }

    // Client certificates: those of the trust folder, or any with
    // --opcua-trust-any; with neither, only SecurityPolicy None connects.
    if (config.secureChannelPKI.clear) config.secureChannelPKI.clear(&config.secureChannelPKI);
    if (s.trust_any) {
        UA_CertificateVerification_AcceptAll(&config.secureChannelPKI);
    } else {
        std::vector<UA_ByteString> list;
        list.reserve(trusted.size());
        for (const auto &c : trusted) list.push_back(byte_string(c));
        rc = UA_CertificateVerification_Trustlist(&config.secureChannelPKI, list.data(), list.size(), nullptr, 0,
                                                  nullptr, 0);
        if (rc != UA_STATUSCODE_GOOD) {
            UA_ServerConfig_clean(&config);
            error = std::string("--opcua-trust: the certificates cannot be used: ") + UA_StatusCode_name(rc);
            return false;
        }
    }
    config.secureChannelPKI.logging = &impl.logger;
    if (!impl.set_up_access(config, error)) {
        UA_ServerConfig_clean(&config);
        return false;
    }

    // Where it listens, and who it is. On Windows an address reused is a
    // port another program can take over; elsewhere it only lets a restart
    // bind while the old connections linger.
#ifdef _WIN32
    config.tcpReuseAddr = false;
#endif
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = UA_String_new();
    *config.serverUrls = UA_String_fromChars(url.c_str());
    config.serverUrlsSize = 1;
    set_string(config.applicationDescription.applicationUri, identity->application_uri);
    UA_LocalizedText_clear(&config.applicationDescription.applicationName);
    config.applicationDescription.applicationName = UA_LOCALIZEDTEXT_ALLOC("en", "plc_host (Velmora controller)");
    set_string(config.buildInfo.productUri, "urn:velmora:plc_host");
    set_string(config.buildInfo.manufacturerName, "Velmora");
    set_string(config.buildInfo.productName, "plc_host");
    set_string(config.buildInfo.softwareVersion, s.tool_version);
    set_string(config.buildInfo.buildNumber,
               "module " + s.module_name + (s.plc_id.empty() ? "" : ", PLC_ID " + s.plc_id));
    config.shutdownDelay = 0;

    // The limits (docs/opcua.md). Publishing may be as fast as the scans;
    // every monitored item is sampled on change (interval 0), so that it
    // gets each scan's change however it asked to be sampled.
    config.maxSecureChannels = kMaxSecureChannels;
    config.maxSessions = kMaxSessions;
    config.maxSubscriptions = kMaxSubscriptions;
    config.maxSubscriptionsPerSession = kMaxSubscriptionsPerSession;
    config.maxMonitoredItems = kMaxMonitoredItems;
    config.maxMonitoredItemsPerSubscription = kMaxMonitoredItemsPerSubscription;
    config.queueSizeLimits = UA_UInt32Range{1, kMaxQueueSize};
    config.publishingIntervalLimits = UA_DurationRange{s.period_ms, 3600.0 * 1000.0};
    config.samplingIntervalLimits = UA_DurationRange{0.0, 0.0};
    config.maxNotificationsPerPublish = 10000;
    config.maxRetransmissionQueueSize = 64;
    config.context = &impl;

    impl.configuring = false;
    impl.server = UA_Server_newWithConfig(&config);
    if (!impl.server) {
        error = "--opcua-listen: cannot make the server";
        return false;
    }
    if (!impl.add_nodes(error)) return false;
    rc = UA_Server_run_startup(impl.server);
    impl.started = rc == UA_STATUSCODE_GOOD;
    if (rc != UA_STATUSCODE_GOOD) {
        error = "--opcua-listen " + url + ": cannot listen: " + UA_StatusCode_name(rc);
        return false;
    }

    // The port taken, from the address the server announces once its
    // listener is open.
    UA_Server_run_iterate(impl.server, false);
    const UA_ServerConfig *running = UA_Server_getConfig(impl.server);
    for (size_t i = 0; i < running->applicationDescription.discoveryUrlsSize; ++i) {
        const UA_String &u = running->applicationDescription.discoveryUrls[i];
        const std::string text(reinterpret_cast<const char *>(u.data), u.length);
        const auto colon = text.rfind(':');
        const int port = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
        if (port > 0) port_ = port;
    }
    if (port_ <= 0) {
        error = "--opcua-listen: port " + std::to_string(s.address.port) + " cannot be used (is it in use?)";
        return false;
    }
    endpoint_ = "opc.tcp://" + url_host(s.address.host) + ":" + std::to_string(port_);
    if (identity->created)
        std::fprintf(stderr, "plc_host: OPC UA server certificate made at %s\n", identity->certificate_path.c_str());
    return true;
}

void Server::attach(Runner &runner) {
    Impl &impl = *impl_;
    impl.runner = &runner;
    for (const Variable &v : impl.manifest.variables()) runner.watch(v.index);
    runner.add_snapshot_observer([&impl](const Snapshot &snap) { impl.feed.push(snap); });
    runner.add_service(
        [&impl, &runner] {
            // Host time 0 in UTC: the clock started with the module.
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            impl.anchor_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() -
                             std::llround(runner.clock().seconds() * 1e9);
            impl.thread = std::thread([&impl] { impl.run(); });
        },
        [&impl] {
            impl.stopping = true;
            if (impl.thread.joinable()) impl.thread.join();
        });
}

}  // namespace host::opcua
