// Socket calls on Windows (Winsock, which libmodbus has started).
#include <algorithm>
#include <chrono>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "host/os/net.h"

namespace host::os::net {
namespace {

std::string error_text(int code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "socket error " + std::to_string(code) : out;
}

}  // namespace

void startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

int listen_tcp(const std::string &address, int port, int backlog, std::string &error) {
    startup();
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "cannot listen on " + where + ": not an IPv4 address";
        return -1;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "cannot listen on " + where + ": " + error_text(WSAGetLastError());
        return -1;
    }
    exclusive_address(static_cast<std::intptr_t>(s));
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0) {
        const int e = WSAGetLastError();
        error = "cannot listen on " + where + ": " +
                (e == WSAEADDRINUSE || e == WSAEACCES ? "port " + std::to_string(port) + " is in use"
                 : e == WSAEADDRNOTAVAIL              ? std::string("the address is not this machine's")
                                                      : error_text(e));
        closesocket(s);
        return -1;
    }
    return static_cast<int>(s);
}

int connect_tcp(const std::string &host, int port, int timeout_ms, std::string &error) {
    startup();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error = "the name '" + host + "' does not resolve (" + error_text(rc) + ")";
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    error = "no address of '" + host + "'";
    SOCKET s = INVALID_SOCKET;
    for (addrinfo *a = found; a; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = error_text(WSAGetLastError());
            continue;
        }
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        int e = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        if (e == WSAEWOULDBLOCK) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            const long ms = static_cast<long>(std::max<long long>(0, left.count()));
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            const int n = select(0, nullptr, &writable, &failed, &tv);
            if (n == 0) {
                e = WSAETIMEDOUT;
            } else if (n < 0) {
                e = WSAGetLastError();
            } else if (FD_ISSET(s, &failed)) {
                int len = sizeof e;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&e), &len) != 0 || e == 0)
                    e = WSAECONNREFUSED;
            } else {
                e = 0;
            }
        }
        if (e == 0) break;
        error = e == WSAETIMEDOUT ? "no connection within " + std::to_string(timeout_ms) + " ms" : error_text(e);
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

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

std::string bind_problem(const std::string &host, int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "cannot start Winsock";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    std::string problem;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
        problem = "'" + host + "' is not a known address";
    } else {
        for (addrinfo *a = found; a && problem.empty(); a = a->ai_next) {
            const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            BOOL on = TRUE;
            setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
            if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
                const int e = WSAGetLastError();
                problem = e == WSAEADDRINUSE || e == WSAEACCES ? "port " + service + " is in use"
                          : e == WSAEADDRNOTAVAIL              ? "'" + host + "' is not an address of this machine"
                                                               : "cannot bind port " + service + " (error " + std::to_string(e) + ")";
            }
            closesocket(s);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return problem;
}

}  // namespace host::os::net
