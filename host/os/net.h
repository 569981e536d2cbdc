// The few socket calls the Modbus server makes beside libmodbus: waiting on
// many sockets at once, reading what has arrived without blocking, and
// closing. Sockets are the int handles libmodbus hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::os::net {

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

// The local port a listening socket is bound to, or -1.
int local_port(int socket);

// Why a listener cannot bind this address and port ("port 4840 is in use",
// "... is not an address of this machine"), or empty when it can: a socket
// of its own is bound there (as a server that reuses addresses after a
// restart binds it) and closed again. For a library that opens its own
// listener, says nothing when it cannot, and lets a second one share a port.
std::string bind_problem(const std::string &host, int port);

}  // namespace host::os::net
