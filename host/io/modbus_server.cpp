// The Modbus TCP server's thread.
#include "host/io/modbus_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <modbus/modbus.h>

#include "host/base/listen_address.h"
#include "host/io/register_codec.h"
#include "host/os/net.h"

namespace host::io {

namespace {

using Clock = std::chrono::steady_clock;

// The Modbus TCP frame: a 7-byte header (transaction, protocol, length of
// what follows, unit) and the request itself, whose first byte is the function.
constexpr size_t kHeader = 7;
constexpr size_t kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;
// A client's unanswered bytes: a few whole requests.
constexpr size_t kBufferLimit = 4 * kMaxFrame;

// Modbus sends the high byte first: the bytes 0x01 0x2C give 300. The caller must have checked
// that two bytes are there.
uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::optional<ServerOptions> parse_listen(const std::string &text, std::string &error) {
    const auto address =
        parse_listen_address(text, {.option = "--modbus-listen", .port_alone = true, .ipv4_only = true}, error);
    if (!address) return std::nullopt;
    ServerOptions out;
    out.address = address->host;
    out.port = address->port;
    return out;
}

ModbusServer::ModbusServer(std::vector<Binding> map, ServerOptions options, const IoLog &log)
    : map_(std::move(map)), options_(std::move(options)), log_(log) {}

ModbusServer::~ModbusServer() {
    stop();
    for (const Client &c : clients_) os::net::close_socket(c.socket);
    if (listener_ >= 0) os::net::close_socket(listener_);
    if (mapping_) modbus_mapping_free(mapping_);
    if (ctx_) {
        // Every socket was closed above; libmodbus must not close one again.
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
}

bool ModbusServer::open(std::string &error) {
    ctx_ = modbus_new_tcp(options_.address.c_str(), options_.port);
    if (!ctx_) {
        error = "--modbus-listen: " + std::string(modbus_strerror(errno));
        return false;
    }
    // The listener is the tool's own, so that it takes its port for itself
    // alone on every system (libmodbus's would let a second server share it
    // on Windows); libmodbus accepts on it.
    listener_ = os::net::listen_tcp(options_.address, options_.port, 16, error);
    if (listener_ < 0) return false;
    os::net::set_nonblocking(listener_);
    port_ = os::net::local_port(listener_);

    // One mapping spans each table from its lowest to its highest bound
    // address; requests for unbound addresses inside the span are refused
    // before they reach it.
    uint32_t low[4], high[4];
    std::fill(std::begin(low), std::end(low), 0xFFFFFFFFu);
    std::fill(std::begin(high), std::end(high), 0u);
    for (const Binding &b : map_) {
        const int t = static_cast<int>(b.table);
        low[t] = std::min<uint32_t>(low[t], b.address);
        high[t] = std::max<uint32_t>(high[t], b.last() + 1);
    }
    auto span = [&](Table t, unsigned &start, unsigned &count) {
        const int i = static_cast<int>(t);
        start = low[i] == 0xFFFFFFFFu ? 0 : low[i];
        count = low[i] == 0xFFFFFFFFu ? 0 : high[i] - low[i];
    };
    unsigned sc, nc, sd, nd, sh, nh, si, ni;
    span(Table::Coil, sc, nc);
    span(Table::DiscreteInput, sd, nd);
    span(Table::HoldingRegister, sh, nh);
    span(Table::InputRegister, si, ni);
    mapping_ = modbus_mapping_new_start_address(sc, nc, sd, nd, sh, nh, si, ni);
    if (!mapping_) {
        error = "--modbus-listen: " + std::string(modbus_strerror(errno));
        return false;
    }
    // A failed reply never waits: libmodbus sleeps for the response time-out
    // before some exception replies, and this thread serves everyone.
    modbus_set_response_timeout(ctx_, 0, 1000);
    return true;
}

// Needs a successful open() first, as the loop uses the listener and the mapping. The runner and
// the cleared flag are set before the thread exists, so it sees both from its first round.
void ModbusServer::start(Runner &runner) {
    runner_ = &runner;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

// Can be called more than once, or without start(): a thread that is not joinable is skipped. The
// destructor relies on this after the run has already stopped the server.
void ModbusServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ModbusServer::run() {
    std::vector<int> sockets;
    std::vector<bool> ready;
    while (!stopping_.load()) {
        sockets.clear();
        sockets.push_back(listener_);
        for (const Client &c : clients_) sockets.push_back(c.socket);
        if (!os::net::wait_readable(sockets, ready, 50)) {
            log_.write(1, "server on port " + std::to_string(port_) + " stopped: waiting on its sockets failed");
            break;
        }
        // Clients are served in their order, each only as far as its own
        // bytes go; one whose request is incomplete waits for the next round.
        std::vector<Client> kept;
        kept.reserve(clients_.size());
        const auto now = Clock::now();
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client &c = clients_[i];
            bool keep = !ready[i + 1] || serve(c);
            if (keep && !c.buffer.empty() && now - c.started > kRequestTimeout) keep = false;
            if (keep && now - c.active > kIdleTime) keep = false;
            if (keep) kept.push_back(std::move(c));
            else os::net::close_socket(c.socket);
        }
        clients_.swap(kept);
        if (ready[0]) accept_client();
    }
}

void ModbusServer::accept_client() {
    int listener = listener_;
    const int socket = modbus_tcp_accept(ctx_, &listener);
    if (socket < 0) return;
    if (!os::net::set_nonblocking(socket)) {
        os::net::close_socket(socket);
        return;
    }
    if (clients_.size() >= kMaxClients) {
        // A full server makes room: the client that has been quiet longest
        // goes, so clients that connect and say nothing cannot lock out one
        // that polls.
        auto idlest = std::min_element(clients_.begin(), clients_.end(),
                                       [](const Client &a, const Client &b) { return a.active < b.active; });
        os::net::close_socket(idlest->socket);
        clients_.erase(idlest);
    }
    const auto now = Clock::now();
    clients_.push_back(Client{socket, {}, now, now});
}

bool ModbusServer::serve(Client &client) {
    // One read per round, at most what the buffer has room for: requests
    // sent back to back wait in the system's buffer until these are
    // answered, and a client that floods cannot keep the thread from the
    // others.
    uint8_t chunk[kBufferLimit];
    const long n = os::net::receive(client.socket, chunk, kBufferLimit - client.buffer.size());
    if (n == os::net::kWouldBlock) return true;
    if (n <= 0) return false;  // closed or failed
    const auto now = Clock::now();
    client.active = now;
    if (client.buffer.empty()) client.started = now;
    client.buffer.insert(client.buffer.end(), chunk, chunk + n);
    while (client.buffer.size() >= kHeader) {
        const uint8_t *b = client.buffer.data();
        const size_t length = word_at(b + 4);  // unit, function and data
        // A frame that is not Modbus TCP cannot be resynchronised: drop the peer.
        if (word_at(b + 2) != 0 || length < 2 || kHeader - 1 + length > kMaxFrame) return false;
        // Function codes from 0x80 up are exception replies, never requests:
        // libmodbus would answer one with a reply that reads as data.
        if (client.buffer.size() > kHeader && b[kHeader] >= 0x80) return false;
        const size_t size = kHeader - 1 + length;
        if (client.buffer.size() < size) break;
        if (!answer(client, b, size)) return false;
        client.buffer.erase(client.buffer.begin(), client.buffer.begin() + static_cast<long>(size));
        client.started = Clock::now();
    }
    return true;
}

int ModbusServer::refuse(const uint8_t *req, size_t size) const {
    const uint8_t function = req[kHeader];
    const uint8_t *data = req + kHeader + 1;
    const size_t data_size = size - kHeader - 1;
    auto is_write = [](uint8_t f) {
        return f == MODBUS_FC_WRITE_SINGLE_COIL || f == MODBUS_FC_WRITE_SINGLE_REGISTER ||
               f == MODBUS_FC_WRITE_MULTIPLE_COILS || f == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ||
               f == MODBUS_FC_MASK_WRITE_REGISTER || f == MODBUS_FC_WRITE_AND_READ_REGISTERS;
    };
    if (is_write(function) && !options_.writable) return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS: {
            if (data_size != 4) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const uint32_t count = word_at(data + 2);
            const bool bits = function <= MODBUS_FC_READ_DISCRETE_INPUTS;
            if (count < 1 || count > (bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const Table table = function == MODBUS_FC_READ_COILS               ? Table::Coil
                                : function == MODBUS_FC_READ_DISCRETE_INPUTS   ? Table::DiscreteInput
                                : function == MODBUS_FC_READ_HOLDING_REGISTERS ? Table::HoldingRegister
                                                                               : Table::InputRegister;
            return covered(table, word_at(data), count, false) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        case MODBUS_FC_WRITE_SINGLE_COIL: {
            if (data_size != 4) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const uint16_t value = word_at(data + 2);
            if (value != 0xFF00 && value != 0) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return covered(Table::Coil, word_at(data), 1, false) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            if (data_size != 4) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return covered(Table::HoldingRegister, word_at(data), 1, true) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
            if (data_size < 5) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const uint32_t count = word_at(data + 2);
            const size_t bytes = data[4];
            const bool bits = function == MODBUS_FC_WRITE_MULTIPLE_COILS;
            if (count < 1 || count > (bits ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS) ||
                bytes != (bits ? (count + 7) / 8 : count * 2) || data_size != 5 + bytes)
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return covered(bits ? Table::Coil : Table::HoldingRegister, word_at(data), count, !bits)
                       ? 0
                       : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        default:
            // Everything else (diagnostics, file records, the combined
            // read-write) is not offered.
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

// Walks the range binding by binding, jumping from each one to the address after its end. Reads
// pass whole_values as false and may start or stop inside a value.
bool ModbusServer::covered(Table table, uint32_t address, uint32_t count, bool whole_values) const {
    // Computed in 32 bits, so a range that runs past 65535 does not wrap to low addresses; it
    // meets an address without a binding and is refused.
    const uint32_t end = address + count;
    uint32_t a = address;
    // Every address of the range must belong to a binding; a write to
    // registers must also take each value it touches whole, or the variable
    // would be forced to a half-written number.
    while (a < end) {
        auto it = std::find_if(map_.begin(), map_.end(), [&](const Binding &b) {
            return b.table == table && a >= b.address && a <= b.last();
        });
        if (it == map_.end()) return false;
        // With a value at registers 10 and 11, a write of 11 alone fails the first test and a
        // write of 10 alone, where end is 11, fails the second. A write of both has end 12 and
        // passes. An entry without a variable has nothing to force.
        if (whole_values && (it->address < address || it->last() >= end || !it->variable)) return false;
        a = it->last() + 1;
    }
    return true;
}

Bytes ModbusServer::status_value(StatusValue status) const {
    // The little-endian image of a WORD or a UDINT, as the codec takes it.
    auto image = [](uint32_t v, size_t size) {
        Bytes out(size);
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
        return out;
    };
    if (status == StatusValue::ScanCounter) return image(runner_->scans() & 0xFFFF, 2);
    // With several devices the figures are the worst of them: connected only
    // while all are, the errors of all, the longest silence.
    const std::vector<DeviceHealth> devices = runner_->devices().devices();
    const double now = runner_->clock().seconds();
    bool connected = !devices.empty();
    uint64_t errors = 0;
    double silence = 0;
    for (const DeviceHealth &d : devices) {
        connected = connected && d.connected;
        errors += d.errors;
        silence = std::max(silence, d.last_good_poll ? now - *d.last_good_poll : 65535.0);
    }
    switch (status) {
        case StatusValue::DeviceConnected: return image(connected ? 1 : 0, 2);
        case StatusValue::DeviceErrors: return image(static_cast<uint32_t>(std::min<uint64_t>(errors, 0xFFFFFFFFu)), 4);
        case StatusValue::SecondsSincePoll:
            return image(devices.empty() ? 0xFFFFu : static_cast<uint32_t>(std::min(silence, 65535.0)), 2);
        default: return image(0, 2);
    }
}

void ModbusServer::refresh(Table table, const Snapshot &snap) {
    for (const Binding &b : map_) {
        if (b.table != table) continue;
        Bytes value;
        if (!b.variable) {
            value = status_value(b.status);
        } else if (auto it = snap.values.find(b.variable->index); it != snap.values.end()) {
            value = it->second;
        }
        if (value.empty()) value.assign(b.variable ? type_size(b.variable->type) : 2, 0);
        switch (table) {
            case Table::Coil: mapping_->tab_bits[b.address - mapping_->start_bits] = value_to_bit(value); break;
            case Table::DiscreteInput:
                mapping_->tab_input_bits[b.address - mapping_->start_input_bits] = value_to_bit(value);
                break;
            case Table::HoldingRegister:
                value_to_registers(b, value, mapping_->tab_registers + (b.address - mapping_->start_registers));
                break;
            case Table::InputRegister:
                value_to_registers(b, value,
                                   mapping_->tab_input_registers + (b.address - mapping_->start_input_registers));
                break;
        }
    }
}

void ModbusServer::apply_write(Table table, uint32_t address, uint32_t count) {
    // One write request is one request to the module, even when it spans
    // several variables.
    std::vector<DebugSession::Assignment> batch;
    for (const Binding &b : map_) {
        if (b.table != table || !b.variable || b.last() < address || b.address >= address + count) continue;
        batch.emplace_back(b.variable->index,
                           table == Table::Coil
                               ? bit_to_value(mapping_->tab_bits[b.address - mapping_->start_bits])
                               : registers_to_value(b, mapping_->tab_registers + (b.address - mapping_->start_registers)));
    }
    if (!batch.empty()) runner_->session().force(batch, "modbus");
}

bool ModbusServer::answer(Client &client, const uint8_t *req, size_t size) {
    modbus_set_socket(ctx_, client.socket);
    int exception = refuse(req, size);
    // Until the first snapshot the server knows no value; it says so rather
    // than answer zeros a client would take for the controller's state.
    const std::optional<Snapshot> snap = runner_->latest();
    if (!exception && !snap) exception = MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    if (exception) {
        const int rc = modbus_reply_exception(ctx_, req, static_cast<unsigned>(exception));
        modbus_set_socket(ctx_, -1);
        return rc > 0;
    }
    const uint8_t function = req[kHeader];
    const uint32_t address = word_at(req + kHeader + 1);
    const uint32_t count = function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER
                               ? 1
                               : word_at(req + kHeader + 3);
    Table table;
    switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            table = Table::Coil;
            break;
        case MODBUS_FC_READ_DISCRETE_INPUTS: table = Table::DiscreteInput; break;
        case MODBUS_FC_READ_INPUT_REGISTERS: table = Table::InputRegister; break;
        default: table = Table::HoldingRegister; break;
    }
    // The mapping is brought up to date before libmodbus reads it; a write
    // lands in it first and is then forced.
    refresh(table, *snap);
    const int rc = modbus_reply(ctx_, req, static_cast<int>(size), mapping_);
    modbus_set_socket(ctx_, -1);
    const bool write = function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
                       function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    if (write) apply_write(table, address, count);
    return rc > 0;
}

}  // namespace host::io
