// Socket calls on POSIX systems.
#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/os/net.h"

namespace host::os::net {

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
