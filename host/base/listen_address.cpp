#include "host/base/listen_address.h"

#include "host/base/text.h"

#include <charconv>

namespace host {
namespace {

// A whole number from 0 to 65535 and nothing else.
std::optional<int> parse_port(const std::string &text) {
    int value = -1;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 0 || value > 65535)
        return std::nullopt;
    return value;
}

bool is_ipv4(const std::string &text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find('.', i);
        if (j == std::string::npos) j = text.size();
        const std::string part = text.substr(i, j - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(const std::string &text, const ListenRules &rules,
                                                  std::string &error) {
    const std::string quoted = std::string(rules.option) + " '" + quoted_input(text) + "'";
    const std::string expected = rules.port_alone ? "expected PORT or ADDRESS:PORT with a port from 0 to 65535"
                                                  : "is not ADDRESS:PORT with a port from 0 to 65535";
    ListenAddress out;
    out.host = "127.0.0.1";
    std::string port = text;
    const size_t colon = text.rfind(':');
    const bool no_address = colon == std::string::npos || (colon == 0 && !rules.ipv4_only);
    if (no_address) {
        if (!rules.port_alone) {
            error = quoted + " is not ADDRESS:PORT";
            return std::nullopt;
        }
    } else {
        out.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (rules.ipv4_only) {
            if (out.host == "localhost") out.host = "127.0.0.1";
            if (!is_ipv4(out.host)) {
                error = quoted + ": '" + out.host + "' is not an IPv4 address";
                return std::nullopt;
            }
        } else if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
            out.host = out.host.substr(1, out.host.size() - 2);
        } else if (out.host.find(':') != std::string::npos) {
            error = quoted + ": write an IPv6 address in brackets, as [::1]:8080";
            return std::nullopt;
        }
    }
    const auto value = parse_port(port);
    if (out.host.empty() || !value) {
        error = quoted + (rules.port_alone ? ": " : " ") + expected;
        return std::nullopt;
    }
    out.port = *value;
    return out;
}

bool is_loopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace host
