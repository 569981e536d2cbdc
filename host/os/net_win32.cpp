// Socket calls on Windows (Winsock, which libmodbus has started).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "host/os/net.h"

namespace host::os::net {

bool set_nonblocking(int socket) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}

bool wait_readable(const std::vector<int> &sockets, std::vector<bool> &ready, int timeout_ms) {
    // select() rather than WSAPoll, which older Windows versions lack; the
    // server never waits on more sockets than an fd_set holds.
    fd_set set;
    FD_ZERO(&set);
    for (int s : sockets) FD_SET(static_cast<SOCKET>(s), &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ready.assign(sockets.size(), false);
    if (select(0, &set, nullptr, nullptr, &tv) == SOCKET_ERROR) return false;
    for (size_t i = 0; i < sockets.size(); ++i) ready[i] = FD_ISSET(static_cast<SOCKET>(sockets[i]), &set) != 0;
    return true;
}

long receive(int socket, uint8_t *buffer, size_t size) {
    const int n = recv(static_cast<SOCKET>(socket), reinterpret_cast<char *>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void close_socket(int socket) { closesocket(static_cast<SOCKET>(socket)); }

bool exclusive_address(std::intptr_t socket) {
    const BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                      sizeof on) == 0;
}

std::string last_socket_error() {
    const int code = WSAGetLastError();
    if (code == 0) return {};
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "socket error " + std::to_string(code) : out;
}

int local_port(int socket) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

}  // namespace host::os::net
