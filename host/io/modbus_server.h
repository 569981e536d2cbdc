// The tool's Modbus TCP server for SCADA and HMI clients.
//
// One thread serves every client from one wait on all sockets: each client's
// bytes are gathered without blocking until a whole request has arrived, and
// only a whole request is answered (by libmodbus); requests sent one after
// another without waiting (pipelined) are answered in order. A client that
// sends garbage or a function code of 0x80 or above (those are reserved for
// exception replies) is dropped; one that stops halfway through a request is
// dropped after kRequestTimeout, and one that sends nothing for kIdleTime is
// dropped too. At most kMaxClients are served at once: a new client beyond
// that makes room by dropping the one idle longest, so silent clients cannot
// lock out a SCADA client. Values come from the newest snapshot; a write
// forces the variable through the debug session, and only when the server
// was opened writable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/io/io_log.h"
#include "host/io/io_map.h"
#include "host/run/runner.h"

struct _modbus;
struct _modbus_mapping_t;

namespace host::io {

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 502;
    bool writable = false;
};

// "PORT" or "ADDRESS:PORT" (an IPv4 address; loopback when none is named).
std::optional<ServerOptions> parse_listen(const std::string &text, std::string &error);

class ModbusServer {
public:
    ModbusServer(std::vector<Binding> map, ServerOptions options, const IoLog &log);
    ~ModbusServer();
    ModbusServer(const ModbusServer &) = delete;
    ModbusServer &operator=(const ModbusServer &) = delete;

    // Opens the listening socket, before the module starts, so that a port in
    // use is refused up front. Fills error on failure.
    bool open(std::string &error);
    int port() const { return port_; }

    void start(Runner &runner);
    void stop();

    // Longest time a client may take to complete a request it has begun.
    static constexpr auto kRequestTimeout = std::chrono::milliseconds(1000);
    // Longest time a client may stay connected without sending a byte.
    static constexpr auto kIdleTime = std::chrono::seconds(10);
    static constexpr size_t kMaxClients = 32;

private:
    struct Client {
        int socket;
        std::vector<uint8_t> buffer;
        std::chrono::steady_clock::time_point started;  // of the request in the buffer
        std::chrono::steady_clock::time_point active;   // the last byte received, or the connect
    };

    void run();
    void accept_client();
    // Reads what a client sent and answers every whole request; false drops it.
    bool serve(Client &client);
    bool answer(Client &client, const uint8_t *request, size_t size);
    // The exception a request gets before libmodbus sees it, or 0.
    int refuse(const uint8_t *request, size_t size) const;
    bool covered(Table table, uint32_t address, uint32_t count, bool whole_values) const;
    // The image of a status register's value (the scan counter, the device's health).
    Bytes status_value(StatusValue status) const;
    // Brings the mapping's part for one table up to the snapshot.
    void refresh(Table table, const Snapshot &snap);
    void apply_write(Table table, uint32_t address, uint32_t count);

    std::vector<Binding> map_;
    ServerOptions options_;
    const IoLog &log_;
    Runner *runner_ = nullptr;

    _modbus *ctx_ = nullptr;
    _modbus_mapping_t *mapping_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::vector<Client> clients_;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace host::io
