// The socket calls the Modbus parts make beside libmodbus: opening the
// server's listener and the device's connection, waiting on many sockets at
// once, reading what has arrived without blocking, and closing. Sockets are
// the int handles libmodbus takes and hands out. Waits use poll() on POSIX
// systems, so a socket's number is never limited by FD_SETSIZE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::os::net {

// Starts the system's sockets where they must be started (Winsock); calling
// it again is harmless.
void startup();

// Opens a TCP socket listening on an IPv4 address and port (0: any free
// port), for this program alone. Returns the socket, or -1 with an error that
// names the address and the port ("port 502 is in use").
int listen_tcp(const std::string &address, int port, int backlog, std::string &error);

// Connects to a host (a name or an address) and port within timeout_ms.
// Returns a non-blocking socket, or -1 with an error that says what failed:
// "the name 'plc-7' does not resolve", "Connection refused", "no connection
// within 200 ms", ...
int connect_tcp(const std::string &host, int port, int timeout_ms, std::string &error);

// Makes later calls on the socket return at once instead of blocking.
bool set_nonblocking(int socket);

// Waits up to timeout_ms for any of the sockets to become readable; ready
// gets one flag per socket. Returns false when the wait itself failed.
bool wait_readable(const std::vector<int> &sockets, std::vector<bool> &ready, int timeout_ms);

// Reads what has arrived: the byte count, 0 when the peer closed, kWouldBlock
// when nothing is there yet, kFailed on an error.
inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;
long receive(int socket, uint8_t *buffer, size_t size);

void close_socket(int socket);

// The text of the last failed socket call where errno does not hold it (on
// Windows, libmodbus's socket failures leave only the Winsock error); empty
// where errno is the whole story.
std::string last_socket_error();

// Makes a listening socket, before it is bound, take its port for itself
// alone: on Windows no other socket may bind it while it is open (without
// this another program's SO_REUSEADDR could share it); on POSIX systems the
// port of a closed connection still waiting out its time can be bound again.
// socket is the system's handle (a SOCKET on Windows).
bool exclusive_address(std::intptr_t socket);

// The local port a listening socket is bound to, or -1.
int local_port(int socket);

// Why a listener cannot bind this address and port ("port 4840 is in use",
// "... is not an address of this machine"), or empty when it can: a socket
// of its own is bound there (as a server that reuses addresses after a
// restart binds it) and closed again. For a library that opens its own
// listener, says nothing when it cannot, and lets a second one share a port.
std::string bind_problem(const std::string &host, int port);

}  // namespace host::os::net
