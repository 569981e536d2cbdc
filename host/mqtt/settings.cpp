#include "host/mqtt/settings.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "host/mqtt/sparkplug.h"

namespace host::mqtt {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view text, double &out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

}  // namespace

std::string BrokerUrl::text() const {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(tls ? "mqtts://" : "mqtt://") + shown + ":" + std::to_string(port);
}

std::optional<BrokerUrl> parse_broker_url(std::string_view text, std::string &error) {
    const std::string shown(text);
    auto fail = [&](const std::string &why) -> std::optional<BrokerUrl> {
        error = "--mqtt '" + shown + "': " + why;
        return std::nullopt;
    };
    BrokerUrl url;
    if (text.starts_with("mqtt://")) {
        text.remove_prefix(7);
    } else if (text.starts_with("mqtts://")) {
        text.remove_prefix(8);
        url.tls = true;
        url.port = 8883;
        if (!tls_available())
            return fail(
                "this build of plc_host has no TLS (the Windows build's MQTT library is built without it), "
                "so it cannot reach an mqtts:// broker; use mqtt:// on a network you trust, or a TLS "
                "tunnel to the broker");
    } else {
        return fail("expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string_view port_text;
    if (text.starts_with("[")) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return fail("an IPv6 address needs its closing ']'");
        url.host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            if (text.front() != ':') return fail("expected ':' and a port after the address");
            port_text = text.substr(1);
        }
    } else {
        const size_t colon = text.rfind(':');
        url.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) port_text = text.substr(colon + 1);
    }
    if (url.host.empty()) return fail("no host name");
    if (url.host.find_first_of("/@?# ") != std::string::npos)
        return fail(
            "a user name, path or query does not belong in the address (credentials go in "
            "--mqtt-credentials FILE)");
    if (!port_text.empty() || text.ends_with(":")) {
        int port = 0;
        const auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (r.ec != std::errc() || r.ptr != port_text.data() + port_text.size() || port < 1 || port > 65535)
            return fail("the port must be a number from 1 to 65535");
        url.port = port;
    }
    return url;
}

bool tls_available() { return PLC_MOSQUITTO_TLS != 0; }

std::optional<Credentials> read_credentials(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--mqtt-credentials: cannot read '" + path + "'";
        return std::nullopt;
    }
    Credentials c;
    std::getline(in, c.username);
    std::getline(in, c.password);
    // A file written on Windows ends its lines with CR LF, or even CR CR LF
    // when a text-mode writer was handed CR LF.
    for (std::string *s : {&c.username, &c.password})
        while (!s->empty() && s->back() == '\r') s->pop_back();
    // The password is never shown, not even in part.
    if (c.username.empty()) {
        error = "--mqtt-credentials: '" + path +
                "' must hold the user name on its first line and the password on "
                "its second";
        return std::nullopt;
    }
    return c;
}

std::optional<NodeTuning> read_node_tuning(const std::string &path, const Manifest &manifest, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "--mqtt-options: cannot read '" + path + "'";
        return std::nullopt;
    }
    NodeTuning tuning;
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string_view line = raw;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;
        auto fail = [&](const std::string &why) -> std::optional<NodeTuning> {
            error = path + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        std::istringstream words{std::string(line)};
        std::string key, value, extra;
        words >> key >> value;
        if (value.empty()) return fail("'" + key + "' needs a value");
        if (key == "publish-period") {
            std::string why;
            const auto ns = parse_duration(value, why);
            if (!ns || *ns < 1000000 || *ns > int64_t{3600} * 1000000000) return fail("publish-period: expected 1ms to 1h");
            tuning.publish_period_s = static_cast<double>(*ns) / 1e9;
        } else if (key == "buffer") {
            double n = 0;
            if (!parse_number(value, n) || n < 1 || n > static_cast<double>(kMaxBuffer) || n != std::floor(n))
                return fail("buffer: expected a whole number of changes from 1 to " + std::to_string(kMaxBuffer));
            tuning.buffer = static_cast<size_t>(n);
        } else if (key == "data-qos") {
            if (value != "0" && value != "1") return fail("data-qos: expected 0 or 1");
            tuning.data_qos = value == "1" ? 1 : 0;
        } else if (key == "deadband") {
            const Variable *v = manifest.find(value);
            if (!v) return fail("deadband: unknown variable '" + value + "'");
            if (v->type != Type::REAL && v->type != Type::LREAL)
                return fail("deadband: " + v->name + " is " + type_name(v->type) + ", not REAL or LREAL");
            std::string delta_text;
            words >> delta_text;
            double delta = 0;
            if (!parse_number(delta_text, delta) || delta < 0) return fail("deadband " + v->name + ": expected DELTA >= 0");
            tuning.deadband[v->index] = delta;
        } else {
            return fail("unknown setting '" + key + "' (publish-period, buffer, data-qos or deadband)");
        }
        if (words >> extra) return fail("unexpected '" + extra + "' after the value");
    }
    return tuning;
}

}  // namespace host::mqtt
