// The debug cycle: registration, snapshot collection and decoding.
#include "host/session/debug_session.h"

#include <algorithm>

namespace host {

DebugSession::DebugSession(const Module &module, const Manifest &manifest, const HostClock &clock)
    : module_(module), manifest_(manifest), clock_(clock) {}

DebugSession::~DebugSession() {
    if (thread_.joinable()) thread_.join();
}

bool DebugSession::watch(uint32_t index) {
    // An index the manifest does not name could not be decoded, and would
    // make every later snapshot unreadable.
    if (!manifest_.at(index)) return false;
    std::lock_guard lock(mutex_);
    if (watchers_[index]++ == 0) wanted_.watched.insert(index);
    return true;
}

bool DebugSession::unwatch(uint32_t index) {
    std::lock_guard lock(mutex_);
    auto it = watchers_.find(index);
    if (it == watchers_.end()) return false;
    if (--it->second == 0) {
        watchers_.erase(it);
        wanted_.watched.erase(index);
    }
    return true;
}

bool DebugSession::is_watched(uint32_t index) const {
    std::lock_guard lock(mutex_);
    return wanted_.watched.count(index) != 0;
}

uint64_t DebugSession::force(uint32_t index, const Bytes &value, std::string_view source) {
    const Assignment one{index, value};
    return force(std::span(&one, 1), source);
}

uint64_t DebugSession::release(uint32_t index) { return release(std::span(&index, 1)); }

uint64_t DebugSession::force(std::span<const Assignment> values, std::string_view source) {
    const double now = clock_.seconds();
    std::lock_guard lock(mutex_);
    for (const auto &[index, value] : values) {
        Bytes &forced = wanted_.forced[index];
        if (forced != value) unlogged_.push_back(describe_force(index, &value));
        forced = value;
        set_origin(index, ForceOrigin{std::string(source), now, false});
    }
    return ++requested_;
}

uint64_t DebugSession::release(std::span<const uint32_t> indexes) {
    std::lock_guard lock(mutex_);
    for (uint32_t index : indexes)
        if (wanted_.forced.erase(index)) {
            unlogged_.push_back(describe_force(index, nullptr));
            drop_origin(index);
        }
    return ++requested_;
}

uint64_t DebugSession::release_all() {
    std::lock_guard lock(mutex_);
    for (auto it = wanted_.forced.begin(); it != wanted_.forced.end();) {
        const auto origin = origins_.find(it->first);
        if (origin != origins_.end() && origin->second.source == kDeviceSource) {
            ++it;
            continue;
        }
        const uint32_t index = it->first;
        unlogged_.push_back(describe_force(index, nullptr));
        it = wanted_.forced.erase(it);
        drop_origin(index);
    }
    return ++requested_;
}

uint64_t DebugSession::requests() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void DebugSession::set_origin(uint32_t index, ForceOrigin origin) {
    if (origin.transient || origin.source == kDeviceSource)
        wanted_.quiet.insert(index);
    else
        wanted_.quiet.erase(index);
    // A force takes the place of a write or pulse still in progress.
    if (!origin.transient) std::erase_if(timed_, [index](const Timed &t) { return t.index == index; });
    origins_[index] = std::move(origin);
}

void DebugSession::drop_origin(uint32_t index) {
    origins_.erase(index);
    wanted_.quiet.erase(index);
    std::erase_if(timed_, [index](const Timed &t) { return t.index == index; });
}

std::string DebugSession::variable_name(uint32_t index) const {
    const Variable *v = manifest_.at(index);
    return v ? v->name : "#" + std::to_string(index);
}

uint64_t DebugSession::write(uint32_t index, const Bytes &value, std::string_view source) {
    const double now = clock_.seconds();
    std::lock_guard lock(mutex_);
    const Variable *v = manifest_.at(index);
    unlogged_.push_back("write " + variable_name(index) + "=" + (v ? format_value(v->type, value.data()) : "?"));
    wanted_.forced[index] = value;
    std::erase_if(timed_, [index](const Timed &t) { return t.index == index; });
    set_origin(index, ForceOrigin{std::string(source), now, true});
    const uint64_t request = ++requested_;
    timed_.push_back(Timed{index, request, 1, false, 0, std::nullopt, std::string(source)});
    return request;
}

uint64_t DebugSession::pulse(uint32_t index, bool value, uint32_t scans, std::string_view source) {
    const double now = clock_.seconds();
    std::lock_guard lock(mutex_);
    scans = std::max<uint32_t>(scans, 1);
    unlogged_.push_back("pulse " + variable_name(index) + "=" + (value ? "TRUE" : "FALSE") + " for " +
                        std::to_string(scans) + (scans == 1 ? " scan" : " scans"));
    wanted_.forced[index] = Bytes{static_cast<uint8_t>(value ? 1 : 0)};
    std::erase_if(timed_, [index](const Timed &t) { return t.index == index; });
    set_origin(index, ForceOrigin{std::string(source), now, true});
    const uint64_t request = ++requested_;
    timed_.push_back(Timed{index, request, scans, false, 0, Bytes{static_cast<uint8_t>(value ? 0 : 1)},
                           std::string(source)});
    return request;
}

void DebugSession::advance_timed() {
    if (!delivered_ || timed_.empty()) return;
    const double now = clock_.seconds();
    for (auto it = timed_.begin(); it != timed_.end();) {
        Timed &t = *it;
        if (!t.started && last_changes_ >= t.request) {
            t.started = true;
            t.first_tick = last_tick_;
        }
        if (!t.started || static_cast<int64_t>(static_cast<int32_t>(last_tick_ - t.first_tick)) + 1 < t.scans) {
            ++it;
            continue;
        }
        if (t.then) {
            // The pulse is over: its closing value is written once.
            wanted_.forced[t.index] = *t.then;
            origins_[t.index] = ForceOrigin{t.source, now, true};
            t.then.reset();
            t.scans = 1;
            t.started = false;
            t.request = ++requested_;
            ++it;
            continue;
        }
        // The value has been in place for its scans: the cell keeps it
        // until the controller writes it.
        wanted_.forced.erase(t.index);
        origins_.erase(t.index);
        wanted_.quiet.erase(t.index);
        it = timed_.erase(it);
        ++requested_;
    }
}

std::optional<ForceOrigin> DebugSession::force_origin(uint32_t index) const {
    std::lock_guard lock(mutex_);
    if (!wanted_.forced.count(index)) return std::nullopt;
    const auto origin = origins_.find(index);
    return origin != origins_.end() ? origin->second : ForceOrigin{};
}

std::vector<ForceRecord> DebugSession::force_table(bool with_device_inputs) const {
    std::lock_guard lock(mutex_);
    std::vector<ForceRecord> out;
    out.reserve(wanted_.forced.size());
    for (const auto &[index, value] : wanted_.forced) {
        const auto found = origins_.find(index);
        const ForceOrigin origin = found != origins_.end() ? found->second : ForceOrigin{};
        if (origin.transient || (origin.source == kDeviceSource && !with_device_inputs)) continue;
        out.push_back({index, value, origin});
    }
    return out;
}

std::set<uint32_t> DebugSession::traced() const {
    std::lock_guard lock(mutex_);
    std::set<uint32_t> out = wanted_.watched;
    for (const auto &entry : wanted_.forced) out.insert(entry.first);
    return out;
}

bool DebugSession::is_forced(uint32_t index) const {
    std::lock_guard lock(mutex_);
    return wanted_.forced.count(index) != 0;
}

void DebugSession::begin() {
    // The first registration switches tracing on; until then no scan makes a
    // snapshot, so there is nothing yet that the collecting thread could miss.
    register_first();
    note_registration();
    thread_ = std::thread([this] { collect(); });
}

void DebugSession::end() {
    std::lock_guard lock(mutex_);
    ending_ = true;
}

void DebugSession::join() {
    if (thread_.joinable()) thread_.join();
}

std::string DebugSession::describe_force(uint32_t index, const Bytes *value) const {
    const Variable *v = manifest_.at(index);
    const std::string name = v ? v->name : "#" + std::to_string(index);
    if (!value) return "release " + name;
    return "force " + name + "=" + (v ? format_value(v->type, value->data()) : "?");
}

void DebugSession::log_requests(const std::vector<std::string> &requests) const {
    // Forces are operator actions worth keeping in the module's own log,
    // beside whatever the application reports. Those given at once share an
    // entry, and a long run of them (a release of many) is cut into entries
    // of a readable length.
    constexpr size_t kEntryLength = 512;
    std::string entry;
    auto flush = [&] {
        if (entry.empty()) return;
        entry.insert(0, "host: ");
        module_.LogMessage(2, entry.data(), static_cast<uint32_t>(entry.size()));
        entry.clear();
    };
    for (const std::string &request : requests) {
        if (!entry.empty() && entry.size() + 1 + request.size() > kEntryLength) flush();
        entry += (entry.empty() ? "" : " ") + request;
    }
    flush();
}

void DebugSession::apply(const Wanted &wanted) {
    const Wanted &have = applied_;
    // A mark can only be taken back by clearing every mark, so a release (or
    // a variable that is no longer watched) means a fresh registration of the
    // whole remaining set; anything else only adds marks. The first
    // registration is always fresh: the module keeps its marks across a stop
    // and a start, so an earlier session's would otherwise stay in every
    // snapshot.
    bool fresh = !registered_;
    for (uint32_t index : have.watched)
        if (!wanted.watched.count(index) && !wanted.forced.count(index)) fresh = true;
    for (const auto &entry : have.forced)
        if (!wanted.forced.count(entry.first)) fresh = true;

    module_.suspendDebug(0);
    if (fresh) module_.ResetDebugVariables();
    std::set<uint32_t> traced(wanted.watched);
    for (const auto &[index, value] : wanted.forced) {
        traced.insert(index);
        auto old = have.forced.find(index);
        if (fresh || old == have.forced.end() || old->second != value) {
            // The module copies the type's size from the value; the host
            // keeps its own copy alive for the whole call.
            Bytes copy = value;
            module_.RegisterDebugVariable(index, copy.data());
        }
    }
    for (uint32_t index : wanted.watched)
        if (!wanted.forced.count(index) && (fresh || !have.watched.count(index)))
            module_.RegisterDebugVariable(index, nullptr);
    module_.resumeDebug();

    registered_ = true;
    applied_ = wanted;
    layout_.assign(traced.begin(), traced.end());
}

bool DebugSession::decode(const uint8_t *data, uint32_t size, Snapshot &out) const {
    size_t offset = 0;
    for (uint32_t index : layout_) {
        const Variable *v = manifest_.at(index);
        if (!v || offset >= size) return false;
        const size_t n = snapshot_size(v->type, data + offset);
        if (offset + n > size) return false;
        Bytes value(type_size(v->type), 0);
        std::copy(data + offset, data + offset + std::min(n, value.size()), value.begin());
        out.values[index] = std::move(value);
        offset += n;
    }
    for (const auto &entry : applied_.forced)
        if (!applied_.quiet.count(entry.first)) out.forced.insert(entry.first);
    return offset == size;
}

void DebugSession::deliver(uint32_t tick, const void *buffer, uint32_t size, uint64_t changes) {
    Snapshot snap;
    snap.tick = tick;
    snap.host_ns = clock_.nanoseconds();
    snap.changes = changes;
    last_tick_ = tick;
    last_changes_ = changes;
    delivered_ = true;
    if (decode(static_cast<const uint8_t *>(buffer), size, snap)) {
        if (on_snapshot) on_snapshot(std::move(snap));
    } else {
        mismatched_++;
    }
}

void DebugSession::give_back() {
    // Changes are made while the buffer is still busy (see session.h),
    // and under the lock, so that end() waits for one in progress: no
    // registration call may overlap stopPLC.
    {
        std::lock_guard lock(mutex_);
        if (!ending_) advance_timed();
        // A force or release that ends where the module already is (a
        // force and its release between two snapshots) needs no
        // registration, but it still counts as taken.
        if (!ending_ && (taken_ != requested_ || !(wanted_ == applied_))) {
            if (!(wanted_ == applied_)) {
                const Wanted wanted = wanted_;
                apply(wanted);
            }
            log_requests(unlogged_);
            unlogged_.clear();
            taken_ = requested_;
            if (!driven_) note_registration();
        }
    }
    module_.FreeDebugData();
}

void DebugSession::drop_earlier_snapshot() {
    // Tracing and the marks outlive a stop and a start (only a host switches
    // them), so the first scans of a module started again may hand over a
    // snapshot of the last session's set before this session registers its
    // own, and it would be decoded with the wrong layout. With tracing off, no
    // scan makes a snapshot once this thread has had the section; one still
    // held is such a snapshot, and its wake-up is stored, so GetDebugData
    // takes it at once.
    module_.suspendDebug(1);
    constexpr int kFreedABusyBuffer = 1;
    if (module_.FreeDebugData() == kFreedABusyBuffer) {
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        module_.GetDebugData(&tick, &size, &buffer);
    }
}

void DebugSession::register_first() {
    drop_earlier_snapshot();
    Wanted first;
    std::vector<std::string> requests;
    {
        std::lock_guard lock(mutex_);
        first = wanted_;
        taken_ = requested_;
        requests.swap(unlogged_);
    }
    apply(first);
    log_requests(requests);
}

void DebugSession::begin_driven() {
    register_first();
    driven_ = true;
}

void DebugSession::receive() {
    uint32_t tick = 0, size = 0;
    void *buffer = nullptr;
    // No scan runs while the driving thread registers, so the scan after a
    // registration is the first to run with it, and this snapshot has every
    // request taken so far.
    if (module_.GetDebugData(&tick, &size, &buffer) == 0) deliver(tick, buffer, size, taken_);
}

void DebugSession::note_registration() {
    unseen_.push_back({taken_, module_.read_tick()});
}

uint64_t DebugSession::taken_by(uint32_t tick) {
    // The scan counted right after a registration may have begun before it
    // ended, and so, in a narrow window, may the next one whose count was not
    // yet visible; the scan after those began later by a whole period.
    while (!unseen_.empty() && static_cast<int32_t>(tick - unseen_.front().tick) >= 2) {
        surely_taken_ = unseen_.front().requests;
        unseen_.pop_front();
    }
    return surely_taken_;
}

void DebugSession::collect() {
    for (;;) {
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        if (module_.GetDebugData(&tick, &size, &buffer) != 0) return;  // the module has stopped
        bool ending;
        {
            std::lock_guard lock(mutex_);
            ending = ending_;
        }
        if (ending) {
            // The stop hands over an empty snapshot to wake this thread.
            module_.FreeDebugData();
            return;
        }
        deliver(tick, buffer, size, taken_by(tick));
        give_back();
    }
}

}  // namespace host
