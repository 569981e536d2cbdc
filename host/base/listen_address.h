// The address a listener of the tool binds, as the command line gives it:
// "PORT" where the listener allows a port alone (on loopback), else
// "ADDRESS:PORT", with an IPv6 address in brackets ("[::1]:8080"). Every
// listening option (--listen, --modbus-listen, ...) reads its text here.
#pragma once

#include <optional>
#include <string>

namespace host {

struct ListenAddress {
    std::string host;  // without the brackets of an IPv6 address
    int port = 0;      // 0: any free port
};

struct ListenRules {
    const char *option;       // "--listen", in messages
    bool port_alone = false;  // "PORT" means loopback on that port
    bool ipv4_only = false;   // the listener binds IPv4 addresses only ("localhost" is 127.0.0.1)
};

// Fills error, naming the option, when the text is malformed.
std::optional<ListenAddress> parse_listen_address(const std::string &text, const ListenRules &rules,
                                                  std::string &error);

// Whether an address stays on this machine.
bool is_loopback(const std::string &host);

}  // namespace host
