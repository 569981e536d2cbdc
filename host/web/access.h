// Who may change the controller through the web monitor: the holder of the
// session token, sent as "Authorization: Bearer TOKEN", from the tool's own
// origin, and nobody at all in read-only mode.
#pragma once

#include <optional>
#include <string>

namespace host::web {

// A fresh random token of 32 hexadecimal digits.
std::string new_token();

// The token held in the first line of a file; fills error when the file
// cannot be read or its first line is empty or holds white space.
std::optional<std::string> read_token_file(const std::string &path, std::string &error);

// Whether a request's Host header names this machine's loopback (localhost,
// 127.x.x.x or [::1], with or without a port). A listener on loopback answers
// nothing else, so that a web page whose name an attacker points at
// 127.0.0.1 cannot read the controller from the user's browser.
bool is_loopback_host(const std::string &host_header);

struct WriteCheck {
    int status = 0;  // 0 allowed, else the HTTP status to refuse with
    std::string error;
};

// Judges a request that changes only what the pages show (the trend's
// pens): it changes nothing in the controller, so it needs no token, but it
// must come from the tool's own page (or a tool that sends no Origin).
WriteCheck check_same_origin(const std::string &origin, const std::string &host);

// Judges a request that would force or release. origin and host are the
// request's headers (empty when absent).
WriteCheck check_write(bool read_only, const std::string &token, const std::string &authorization,
                       const std::string &origin, const std::string &host);

}  // namespace host::web
