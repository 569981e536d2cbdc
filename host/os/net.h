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

// Makes a listening socket, before it is bound, take its port for itself
// alone: on Windows no other socket may bind it while it is open (without
// this another program's SO_REUSEADDR could share it); on POSIX systems the
// port of a closed connection still waiting out its time can be bound again.
// socket is the system's handle (a SOCKET on Windows).
bool exclusive_address(std::intptr_t socket);

// The local port a listening socket is bound to, or -1.
int local_port(int socket);

}  // namespace host::os::net
