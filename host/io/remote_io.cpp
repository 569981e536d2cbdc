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

// libmodbus reports through errno; this sorts its failures into the kinds the
// log tells apart.
std::string failure_kind(int error) {
    if (error > MODBUS_ENOBASE && error <= EMBXGTAR) return "exception response";
    if (error >= EMBBADCRC && error <= EMBBADSLAVE) return "malformed reply";
    if (error == ETIMEDOUT) return "time-out";
    return "connection lost";
}

// libmodbus's own failures carry their text in errno; a failed socket call
// may not, where the platform keeps its own error.
std::string error_text(int error) {
    if (error <= MODBUS_ENOBASE && error != ETIMEDOUT) {
        const std::string system = os::net::last_socket_error();
        if (!system.empty()) return system;
    }
    return modbus_strerror(error);
}

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

}  // namespace

RemoteIo::RemoteIo(Runner &runner, const IoMap &map, double period_ms, const IoLog &log)
    : runner_(runner), device_(*map.device), inputs_(map.inputs), outputs_(map.outputs),
      poll_ms_(map.device->poll_ms.value_or(period_ms)), log_(log) {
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

void RemoteIo::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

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
        snapshot_due_ = false;
        // An output that changed goes out as soon as its snapshot is here,
        // not a poll period later; inputs keep to the poll period.
        if (!connected_ || faulty_) continue;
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
    // The protocol-independent variant resolves host names (and IPv6).
    ctx_ = modbus_new_tcp_pi(device_.host.c_str(), std::to_string(device_.port).c_str());
    if (!ctx_) {
        fault("unreachable", std::string("cannot use the address: ") + modbus_strerror(errno));
        return;
    }
    modbus_set_slave(ctx_, device_.unit);
    const double timeout_s = device_.timeout_ms / 1000.0;
    const auto sec = static_cast<uint32_t>(timeout_s);
    const auto usec = static_cast<uint32_t>(std::lround((timeout_s - sec) * 1e6));
    modbus_set_response_timeout(ctx_, sec, usec);
    modbus_set_byte_timeout(ctx_, sec, usec);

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
            const bool fresh = faulty_ || !ever_connected_;
            good = read_inputs() && write_outputs(fresh);
            if (good && fresh) recovered();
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
    errno = 0;
    if (modbus_connect(ctx_) != 0) {
        const int error = errno;
        // On Windows libmodbus waits for a refused connection until its
        // time-out and then says nothing more.
        fault("unreachable", "cannot connect: " + (error == 0 ? "no connection within " + ms_text(device_.timeout_ms)
                                                              : error_text(error)));
        return false;
    }
    connected_ = true;
    return true;
}

void RemoteIo::disconnect() {
    if (connected_) modbus_close(ctx_);
    connected_ = false;
}

void RemoteIo::fault(const std::string &kind, const std::string &what) {
    health_fault(what);
    if (!faulty_) {
        faulty_ = true;
        fault_since_ = Clock::now();
        apply_loss_values();
    }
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
    logged_kind_.clear();
    attempts_ = 0;
    backoff_ms_ = 0;
}

void RemoteIo::apply_loss_values() {
    std::vector<DebugSession::Assignment> batch;
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i].on_loss) stage(batch, i, *inputs_[i].on_loss);
    submit(batch);
}

void RemoteIo::stage(std::vector<DebugSession::Assignment> &batch, size_t input, const Bytes &value) {
    if (forced_[input] && *forced_[input] == value) return;
    forced_[input] = value;
    batch.emplace_back(inputs_[input].variable->index, value);
}

void RemoteIo::submit(const std::vector<DebugSession::Assignment> &batch) {
    if (!batch.empty()) runner_.session().force(batch, kDeviceSource);
}

bool RemoteIo::read_inputs() {
    uint8_t bits[MODBUS_MAX_READ_BITS];
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    for (const Block &block : blocks_) {
        int n = -1;
        switch (block.table) {
            case Table::DiscreteInput: n = modbus_read_input_bits(ctx_, block.address, block.count, bits); break;
            case Table::Coil: n = modbus_read_bits(ctx_, block.address, block.count, bits); break;
            case Table::InputRegister:
                n = modbus_read_input_registers(ctx_, block.address, block.count, registers);
                break;
            case Table::HoldingRegister: n = modbus_read_registers(ctx_, block.address, block.count, registers); break;
        }
        if (n != block.count) {
            const int error = n < 0 ? errno : EMBBADDATA;
            const std::string kind = failure_kind(error);
            std::string what = kind == "time-out" ? "no reply within " + ms_text(device_.timeout_ms)
                                                  : kind + " (" + error_text(error) + ")";
            fault(kind, what + " reading " + table_name(block.table) + " " + std::to_string(block.address) + ".." +
                            std::to_string(block.address + block.count - 1));
            return false;
        }
        std::vector<DebugSession::Assignment> batch;
        for (size_t i : block.inputs) {
            const Binding &b = inputs_[i];
            const size_t offset = b.address - block.address;
            stage(batch, i,
                  is_bit_table(b.table) ? bit_to_value(bits[offset]) : registers_to_value(b, registers + offset));
        }
        submit(batch);
    }
    return true;
}

bool RemoteIo::write_outputs(bool all) {
    if (outputs_.empty()) return true;
    const std::optional<Snapshot> snap = runner_.latest();
    if (!snap) return true;
    uint16_t registers[4];
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const Binding &b = outputs_[i];
        auto it = snap->values.find(b.variable->index);
        if (it == snap->values.end()) continue;
        if (!all && written_[i] && *written_[i] == it->second) continue;
        int n;
        if (b.table == Table::Coil) {
            n = modbus_write_bit(ctx_, b.address, value_to_bit(it->second));
        } else {
            value_to_registers(b, it->second, registers);
            n = modbus_write_registers(ctx_, b.address, b.count, registers);
        }
        if (n < 0) {
            const int error = errno;
            const std::string kind = failure_kind(error);
            std::string what = kind == "time-out" ? "no reply within " + ms_text(device_.timeout_ms)
                                                  : kind + " (" + error_text(error) + ")";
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
