// The device binding's thread.
#include "host/io/remote_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <modbus/modbus.h>

#include "host/os/net.h"
#include "host/io/register_codec.h"

namespace host::io {

namespace {

using Clock = std::chrono::steady_clock;

// Requests never ask for more than the protocol allows in one reply.
uint16_t max_count(Table t) { return is_bit_table(t) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS; }

// libmodbus's own failures carry their text in errno; a failed socket call
// may not, where the platform keeps its own error.
std::string error_text(int error) {
    if (error <= MODBUS_ENOBASE && error != ETIMEDOUT) {
        const std::string system = os::net::last_socket_error();
        if (!system.empty()) return system;
    }
    return modbus_strerror(error);
}

// The Modbus TCP frame: a 7-byte header (transaction, protocol, length of
// what follows, unit), then the function and its data.
constexpr size_t kHeader = 7;
constexpr size_t kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;

uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_word(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint8_t read_function(Table t) {
    switch (t) {
        case Table::Coil: return MODBUS_FC_READ_COILS;
        case Table::DiscreteInput: return MODBUS_FC_READ_DISCRETE_INPUTS;
        case Table::HoldingRegister: return MODBUS_FC_READ_HOLDING_REGISTERS;
        case Table::InputRegister: break;
    }
    return MODBUS_FC_READ_INPUT_REGISTERS;
}

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

}  // namespace

RemoteIo::RemoteIo(Runner &runner, const IoMap &map, double period_ms, const IoLog &log)
    : runner_(runner), device_(*map.device), inputs_(map.inputs), outputs_(map.outputs), poll_ms_(map.device->poll_ms.value_or(period_ms)), log_(log) {
    forced_.resize(inputs_.size());
    written_.resize(outputs_.size());
    health_.name = device_.name() + " unit " + std::to_string(device_.unit);
    for (const Binding &b : inputs_) health_.inputs.push_back(b.variable->index);
    // Inputs are read in as few requests as their addresses allow.
    std::vector<size_t> order(inputs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::make_pair(inputs_[a].table, inputs_[a].address) < std::make_pair(inputs_[b].table, inputs_[b].address);
    });
    for (size_t i : order) {
        const Binding &b = inputs_[i];
        if (!blocks_.empty()) {
            Block &last = blocks_.back();
            if (last.table == b.table && uint32_t{last.address} + last.count == b.address &&
                last.count + b.count <= max_count(b.table)) {
                last.count = static_cast<uint16_t>(last.count + b.count);
                last.inputs.push_back(i);
                continue;
            }
        }
        blocks_.push_back(Block{b.table, b.address, b.count, {i}});
    }
}

RemoteIo::~RemoteIo() {
    // The thread uses ctx_ until it ends, so it must be joined before the context is freed.
    stop();
    if (ctx_) modbus_free(ctx_);
}

void RemoteIo::start() {
    publish_health();
    thread_ = std::thread([this] { run(); });
}

void RemoteIo::publish_health() { runner_.devices().update(health_); }

void RemoteIo::health_good_poll() {
    const double now = runner_.clock().seconds();
    health_.connected = true;
    health_.lost_since.reset();
    health_.last_good_poll = now;
    ++rate_window_polls_;
    if (rate_window_start_ < 0) rate_window_start_ = now;
    if (now - rate_window_start_ >= 1.0) {
        health_.poll_rate = rate_window_polls_ / (now - rate_window_start_);
        rate_window_start_ = now;
        rate_window_polls_ = 0;
    }
    publish_health();
}

void RemoteIo::health_fault(const std::string &what) {
    const double now = runner_.clock().seconds();
    if (health_.connected || !health_.lost_since) health_.lost_since = now;
    health_.connected = false;
    health_.last_error = what;
    ++health_.errors;
    health_.poll_rate = 0;
    rate_window_start_ = -1;
    rate_window_polls_ = 0;
    publish_health();
}

// Returns once the thread has ended, which can take as long as the request in progress. The
// destructor calls this again; joinable() makes the second call harmless. stopping_ stays set, so
// a later start() would not poll.
void RemoteIo::stop() {
    {
        // Setting the flag under the mutex keeps the notification from falling between the
        // waiter's check and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Sets a flag and leaves the network to the thread, so the collector is not held up. Snapshots
// that arrive before the thread wakes merge into one write, which takes the newest.
void RemoteIo::snapshot_arrived() {
    {
        std::lock_guard lock(mutex_);
        snapshot_due_ = true;
    }
    wake_.notify_one();
}

bool RemoteIo::wait_until(Clock::time_point t) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, t, [&] { return stopping_ || snapshot_due_; });
        if (stopping_) return false;
        if (!snapshot_due_) return true;  // the time has come
        // Cleared before the write, so a snapshot that arrives during it sets the flag again and
        // gets its own pass. While disconnected the flag is just dropped: the first good poll
        // rewrites the outputs anyway.
        snapshot_due_ = false;
        // An output that changed goes out as soon as its snapshot is here,
        // not a poll period later; inputs keep to the poll period.
        if (!connected_ || faulty_) continue;
        // The mutex is released during network traffic; otherwise snapshot_arrived() and stop()
        // would block for up to a request's time-out.
        lock.unlock();
        const bool good = write_outputs(false);
        lock.lock();
        if (!good) {
            // The run loop handles the fault at once: close, back off, retry.
            write_failed_ = true;
            return !stopping_;
        }
    }
}

void RemoteIo::run() {
    // The context only sends: the tool connects the socket and reads the
    // replies itself.
    ctx_ = modbus_new_tcp_pi(device_.host.c_str(), std::to_string(device_.port).c_str());
    if (!ctx_) {
        fault("unreachable", std::string("cannot use the address: ") + modbus_strerror(errno));
        return;
    }
    modbus_set_slave(ctx_, device_.unit);

    const auto period = std::chrono::microseconds(static_cast<int64_t>(poll_ms_ * 1000.0));
    auto next = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        bool good = !write_failed_ && (connected_ || connect());
        write_failed_ = false;
        if (good) {
            // After a fault the inputs keep their loss values until a whole
            // exchange (every read and the rewrite of every output) is good.
            const bool fresh = faulty_ || !ever_connected_;
            std::vector<std::pair<size_t, Bytes>> batch;
            good = read_inputs(batch);
            if (good && !fresh) submit(batch);
            good = good && write_outputs(fresh);
            if (good && fresh) {
                submit(batch);
                recovered();
            }
            if (good) health_good_poll();
        }
        if (good) {
            next += period;
            const auto now = Clock::now();
            if (next < now) next = now;  // a late poll is not made up for with a burst
        } else {
            disconnect();
            // The back-off grows from one poll period (at least 50 ms) to the
            // configured limit.
            backoff_ms_ = std::min(backoff_ms_ == 0 ? std::max(poll_ms_, 50.0) : backoff_ms_ * 2, device_.backoff_max_ms);
            next = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(backoff_ms_ * 1000.0));
        }
        if (!wait_until(next)) break;
    }
    disconnect();
}

bool RemoteIo::connect() {
    ++attempts_;
    std::string error;
    const int socket = os::net::connect_tcp(device_.host, device_.port, static_cast<int>(device_.timeout_ms), error);
    if (socket < 0) {
        fault("unreachable", "cannot connect: " + error);
        return false;
    }
    socket_ = socket;
    modbus_set_socket(ctx_, socket_);
    connected_ = true;
    return true;
}

void RemoteIo::disconnect() {
    if (connected_) {
        modbus_set_socket(ctx_, -1);
        os::net::close_socket(socket_);
        socket_ = -1;
    }
    connected_ = false;
}

bool RemoteIo::transact(const std::vector<uint8_t> &request, std::vector<uint8_t> &reply, std::string &kind,
                        std::string &what) {
    std::vector<uint8_t> raw(request.size() + 1);
    raw[0] = static_cast<uint8_t>(device_.unit);
    std::copy(request.begin(), request.end(), raw.begin() + 1);
    // libmodbus frames the request with transaction 0 and sends it.
    errno = 0;
    if (modbus_send_raw_request(ctx_, raw.data(), static_cast<int>(raw.size())) < 0) {
        kind = "connection lost";
        what = kind + " (" + error_text(errno) + ")";
        return false;
    }
    // One deadline for the whole reply, however its bytes are spread out.
    const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(device_.timeout_ms * 1000.0));
    uint8_t frame[kMaxFrame];
    size_t have = 0, need = kHeader;
    std::vector<bool> ready;
    auto malformed = [&](const std::string &why) {
        kind = "malformed reply";
        what = kind + " (" + why + ")";
        return false;
    };
    while (have < need) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kind = "time-out";
            what = "no reply within " + ms_text(device_.timeout_ms);
            return false;
        }
        if (!os::net::wait_readable({socket_}, ready, static_cast<int>(left))) {
            kind = "connection lost";
            what = kind + " (waiting for the reply failed)";
            return false;
        }
        if (!ready[0]) continue;
        const long n = os::net::receive(socket_, frame + have, need - have);
        if (n == os::net::kWouldBlock) continue;
        if (n <= 0) {
            kind = "connection lost";
            what = kind + (n == 0 ? std::string(" (the device closed the connection)") : " (" + error_text(errno) + ")");
            return false;
        }
        have += static_cast<size_t>(n);
        if (have == kHeader && need == kHeader) {
            const uint16_t transaction = word_at(frame), protocol = word_at(frame + 2), length = word_at(frame + 4);
            if (protocol != 0) return malformed("protocol id " + std::to_string(protocol) + ", not Modbus's 0");
            if (transaction != 0)
                return malformed("transaction " + std::to_string(transaction) + ", not the request's 0");
            if (frame[6] != device_.unit)
                return malformed("a reply from unit " + std::to_string(frame[6]) + ", not " +
                                 std::to_string(device_.unit));
            if (length < 2 || kHeader - 1 + length > kMaxFrame)
                return malformed("a frame length of " + std::to_string(length));
            need = kHeader - 1 + length;
        }
    }
    reply.assign(frame + kHeader, frame + need);
    if (reply[0] == (request[0] | 0x80)) {
        if (reply.size() != 2) return malformed("an exception reply of " + std::to_string(reply.size()) + " bytes");
        kind = "exception response";
        what = kind + " (" + modbus_strerror(MODBUS_ENOBASE + reply[1]) + ")";
        return false;
    }
    if (reply[0] != request[0])
        return malformed("function " + std::to_string(reply[0]) + " in reply to " + std::to_string(request[0]));
    return true;
}

void RemoteIo::fault(const std::string &kind, const std::string &what) {
    health_fault(what);
    if (!faulty_) {
        faulty_ = true;
        fault_since_ = Clock::now();
    }
    // Every fault, not only the first of a run: the loss values hold
    // through each failed reconnect.
    apply_loss_values();
    // One run of faults is one message: the failed reconnects that follow a
    // lost connection say nothing new. A different kind of fault (a device
    // back on the network that now answers with exceptions) is worth a line.
    const bool repeat = logged_kind_ == kind || (kind == "unreachable" && !logged_kind_.empty());
    if (!repeat) {
        logged_kind_ = kind;
        log_.write(1, "device " + device_.name() + ": " + what +
                          "; bound inputs take their loss values, reconnecting");
    }
}

void RemoteIo::recovered() {
    if (faulty_) {
        const double seconds = std::chrono::duration<double>(Clock::now() - fault_since_).count();
        char text[96];
        std::snprintf(text, sizeof text, " after %.1f s (%u connect attempts)", seconds, attempts_);
        log_.write(1, "device " + device_.name() + ": communication restored" + text + ", outputs rewritten");
    } else {
        log_.write(2, "device " + device_.name() + ": connected, unit " + std::to_string(device_.unit) +
                          ", polling every " + ms_text(poll_ms_));
    }
    faulty_ = false;
    ever_connected_ = true;
    // Forgetting the kind makes the next fault log again, even if it is the same as the last.
    logged_kind_.clear();
    attempts_ = 0;
    backoff_ms_ = 0;
}

void RemoteIo::apply_loss_values() {
    std::vector<std::pair<size_t, Bytes>> batch;
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i].on_loss) stage(batch, i, *inputs_[i].on_loss);
    submit(batch);
}

void RemoteIo::stage(std::vector<std::pair<size_t, Bytes>> &batch, size_t input, const Bytes &value) const {
    if (forced_[input] && *forced_[input] == value) return;
    batch.emplace_back(input, value);
}

void RemoteIo::submit(const std::vector<std::pair<size_t, Bytes>> &batch) {
    if (batch.empty()) return;
    std::vector<DebugSession::Assignment> forces;
    for (const auto &[input, value] : batch) {
        forced_[input] = value;
        forces.emplace_back(inputs_[input].variable->index, value);
    }
    health_.inputs_request = runner_.session().force(forces, kDeviceSource);
}

bool RemoteIo::read_inputs(std::vector<std::pair<size_t, Bytes>> &batch) {
    uint8_t bits[MODBUS_MAX_READ_BITS];
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    std::vector<uint8_t> request, reply;
    for (const Block &block : blocks_) {
        request.assign({read_function(block.table)});
        put_word(request, block.address);
        put_word(request, block.count);
        std::string kind, what;
        bool good = transact(request, reply, kind, what);
        const bool bit_table = is_bit_table(block.table);
        const size_t bytes = bit_table ? (block.count + 7u) / 8u : 2u * block.count;
        if (good && (reply.size() != 2 + bytes || reply[1] != bytes)) {
            good = false;
            kind = "malformed reply";
            what = kind + " (" + std::to_string(reply.size() - 1) + " bytes of data, not " + std::to_string(bytes + 1) +
                   ")";
        }
        if (!good) {
            fault(kind, what + " reading " + table_name(block.table) + " " + std::to_string(block.address) + ".." +
                            std::to_string(block.address + block.count - 1));
            return false;
        }
        const uint8_t *data = reply.data() + 2;
        for (size_t i = 0; i < block.count; ++i) {
            if (bit_table) {
                bits[i] = static_cast<uint8_t>(data[i / 8] >> (i % 8) & 1);
            } else {
                registers[i] = word_at(data + 2 * i);
            }
        }
        for (size_t i : block.inputs) {
            const Binding &b = inputs_[i];
            const size_t offset = b.address - block.address;
            stage(batch, i,
                  is_bit_table(b.table) ? bit_to_value(bits[offset]) : registers_to_value(b, registers + offset));
        }
    }
    return true;
}

bool RemoteIo::write_outputs(bool all) {
    if (outputs_.empty()) return true;
    const std::optional<Snapshot> snap = runner_.latest();
    if (!snap) return true;
    uint16_t registers[4];
    std::vector<uint8_t> request, reply;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const Binding &b = outputs_[i];
        auto it = snap->values.find(b.variable->index);
        if (it == snap->values.end()) continue;
        if (!all && written_[i] && *written_[i] == it->second) continue;
        std::vector<uint8_t> echo;
        if (b.table == Table::Coil) {
            request.assign({MODBUS_FC_WRITE_SINGLE_COIL});
            put_word(request, b.address);
            put_word(request, value_to_bit(it->second) ? 0xFF00 : 0);
            echo = request;  // the reply repeats the request
        } else {
            value_to_registers(b, it->second, registers);
            request.assign({MODBUS_FC_WRITE_MULTIPLE_REGISTERS});
            put_word(request, b.address);
            put_word(request, b.count);
            request.push_back(static_cast<uint8_t>(2 * b.count));
            for (size_t r = 0; r < b.count; ++r) put_word(request, registers[r]);
            echo.assign(request.begin(), request.begin() + 5);  // the function, address and count
        }
        std::string kind, what;
        bool good = transact(request, reply, kind, what);
        if (good && reply != echo) {
            good = false;
            kind = "malformed reply";
            what = kind + " (the reply does not confirm the write)";
        }
        if (!good) {
            written_[i].reset();
            fault(kind, what + " writing " + b.variable->name + " to " + table_name(b.table) + " " +
                            std::to_string(b.address));
            return false;
        }
        written_[i] = it->second;
    }
    return true;
}

}  // namespace host::io
