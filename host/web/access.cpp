// The session token and the checks made before a write.
#include "host/web/access.h"

#include "host/base/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>

namespace host::web {
namespace {

// Compares without stopping at the first difference, so that the time a
// refusal takes tells nothing about how much of a guess was right.
bool same_secret(const std::string &a, const std::string &b) {
    // A length difference is recorded at once, but the loop still runs over all of a. The index
    // into b wraps, so a longer a never reads past its end: "abcabc" against "abc" matches byte
    // for byte and fails on length alone. An empty b never matches.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    return diff == 0 && !b.empty();
}

bool equal_ignoring_case(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    // The casts matter because tolower is undefined for negative values, which a plain char can
    // hold.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string new_token() {
    std::random_device device;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    // Four 32-bit words of eight digits each make 32 digits. The lowest nibble comes first, so the
    // word 0x2A is written as "a2000000".
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = device();
        for (int nibble = 0; nibble < 8; ++nibble) token += kDigits[(word >> (4 * nibble)) & 0xF];
    }
    return token;
}

std::optional<std::string> read_token_file(const std::string &path, std::string &error) {
    std::string text;
    if (!read_text_file(path, "the token file", text, error)) return std::nullopt;
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.find_first_of(" \t") != std::string::npos) {
        error = "the first line of the token file '" + path + "' must hold the token, without spaces";
        return std::nullopt;
    }
    return line;
}

bool is_loopback_host(const std::string &host_header) {
    std::string host = host_header;
    // For "[::1]:8080" the bracket closes at index 4, the rest is ":8080" and the host becomes
    // "::1". Anything but a port after the bracket is refused.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        host = host.substr(1, close - 1);
        return host == "::1";
    }
    // Outside brackets the first colon starts the port, so a bare "::1" shrinks to an empty name
    // and is refused below.
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    if (equal_ignoring_case(host, "localhost")) return true;
    // 127.0.0.0/8, written as four decimal numbers.
    int parts = 0;
    size_t i = 0;
    // The bound includes the end of the text, so a trailing dot as in "127.0.0.1." yields an empty
    // part and is refused.
    while (i <= host.size()) {
        const size_t dot = std::min(host.find('.', i), host.size());
        const std::string part = host.substr(i, dot - i);
        // The limit of three digits also keeps stoi within range.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(part) > 255 || (parts == 0 && part != "127")) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

WriteCheck check_same_origin(const std::string &origin, const std::string &host) {
    if (!origin.empty() && !equal_ignoring_case(origin, "http://" + host))
        return {403, "requests from another origin are refused"};
    return {};
}

WriteCheck check_write(bool read_only, const std::string &token, const std::string &authorization,
                       const std::string &origin, const std::string &host) {
    if (read_only) return {403, "the tool runs read-only: force and release are refused"};
    // A browser names the page's origin on every cross-site write; only the
    // tool's own page may write. Tools such as curl send no Origin.
    if (!origin.empty() && !equal_ignoring_case(origin, "http://" + host))
        return {403, "writes from another origin are refused"};
    const std::string prefix = "Bearer ";
    // The scheme is matched in any case, and at least one character must follow it; the token
    // itself is compared exactly.
    if (authorization.size() <= prefix.size() || !equal_ignoring_case(authorization.substr(0, prefix.size()), prefix))
        return {401, "a write needs the session token (Authorization: Bearer TOKEN)"};
    if (!same_secret(authorization.substr(prefix.size()), token)) return {401, "wrong session token"};
    return {};
}

}  // namespace host::web
