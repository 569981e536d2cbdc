// Socket calls on POSIX systems.
#include <cerrno>

#include <fcntl.h>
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

}  // namespace host::os::net
