// Socket calls on POSIX systems.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/os/net.h"

namespace host::os::net {

void startup() {}

int listen_tcp(const std::string &address, int port, int backlog, std::string &error) {
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "cannot listen on " + where + ": not an IPv4 address";
        return -1;
    }
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return -1;
    }
    exclusive_address(s);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(s, backlog) != 0) {
        const int e = errno;
        error = "cannot listen on " + where + ": " +
                (e == EADDRINUSE      ? "port " + std::to_string(port) + " is in use"
                 : e == EADDRNOTAVAIL ? std::string("the address is not this machine's")
                                      : std::string(std::strerror(e)));
        close(s);
        return -1;
    }
    return s;
}

int connect_tcp(const std::string &host, int port, int timeout_ms, std::string &error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error = "the name '" + host + "' does not resolve (" + gai_strerror(rc) + ")";
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    error = "no address of '" + host + "'";
    int s = -1;
    for (addrinfo *a = found; a; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            error = std::strerror(errno);
            continue;
        }
        int e = connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (e == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{s, POLLOUT, 0};
            const int n = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (n == 0) {
                e = ETIMEDOUT;
            } else {
                socklen_t len = sizeof e;
                if (n < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
            }
        }
        if (e == 0) break;
        error = e == ETIMEDOUT ? "no connection within " + std::to_string(timeout_ms) + " ms" : std::strerror(e);
        close(s);
        s = -1;
    }
    freeaddrinfo(found);
    return s;
}

bool set_nonblocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool wait_readable(const std::vector<int> &sockets, std::vector<bool> &ready, int timeout_ms) {
    std::vector<pollfd> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
    const int n = poll(fds.data(), fds.size(), timeout_ms);
    ready.assign(sockets.size(), false);
    if (n < 0) return errno == EINTR;
    for (size_t i = 0; i < sockets.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return true;
}

long receive(int socket, uint8_t *buffer, size_t size) {
    const ssize_t n = recv(socket, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

void close_socket(int socket) { close(socket); }

bool exclusive_address(std::intptr_t socket) {
    // SO_REUSEADDR never lets two listeners share a port here (SO_REUSEPORT,
    // which would, is left off).
    const int on = 1;
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

std::string last_socket_error() { return {}; }

int local_port(int socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

std::string bind_problem(const std::string &host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0)
        return "'" + host + "' is not a known address";
    std::string problem;
    for (addrinfo *a = found; a && problem.empty(); a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        // Only SO_REUSEADDR: a port left in TIME_WAIT is free, one that a
        // listener holds is not.
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, a->ai_addr, a->ai_addrlen) != 0) {
            problem = errno == EADDRINUSE      ? "port " + service + " is in use"
                      : errno == EADDRNOTAVAIL ? "'" + host + "' is not an address of this machine"
                                               : "cannot bind port " + service + " (error " + std::to_string(errno) + ")";
        }
        close(s);
    }
    freeaddrinfo(found);
    return problem;
}

}  // namespace host::os::net
