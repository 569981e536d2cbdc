// The trend's rings.
#include "host/web/trend_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host::web {

TrendStore::TrendStore(size_t capacity_per_pen) : capacity_(std::max<size_t>(capacity_per_pen, 2)) {}

size_t TrendStore::capacity_for_period(double period_ms) {
    const double hour = period_ms > 0 ? std::ceil(3600000.0 / period_ms) : 72000.0;
    return static_cast<size_t>(std::clamp(hour, 72000.0, 360000.0));
}

bool TrendStore::set_pens(const std::vector<const Variable *> &pens, std::string &error) {
    if (pens.size() > kMaxPens) {
        error = "the trend takes at most " + std::to_string(kMaxPens) + " pens";
        return false;
    }
    for (const Variable *v : pens)
        if (v->type == Type::STRING) {
            error = v->name + " is a STRING, which the trend cannot chart";
            return false;
        }
    std::lock_guard lock(mutex_);
    std::vector<Ring> next;
    for (const Variable *v : pens) {
        if (std::any_of(next.begin(), next.end(), [v](const Ring &r) { return r.variable == v; })) continue;
        auto old = std::find_if(rings_.begin(), rings_.end(), [v](const Ring &r) { return r.variable == v; });
        if (old != rings_.end()) {
            next.push_back(std::move(*old));
        } else {
            Ring ring;
            ring.variable = v;
            next.push_back(std::move(ring));
        }
    }
    rings_ = std::move(next);
    ++version_;
    return true;
}

std::vector<const Variable *> TrendStore::pens() const {
    std::lock_guard lock(mutex_);
    std::vector<const Variable *> out;
    for (const Ring &r : rings_) out.push_back(r.variable);
    return out;
}

uint64_t TrendStore::pens_version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void TrendStore::add(const Snapshot &snap) {
    const double ms = std::clamp(snap.host_seconds() * 1000.0, 0.0, 4294967295.0);
    std::lock_guard lock(mutex_);
    latest_tick_ = snap.tick;
    latest_ms_ = static_cast<uint32_t>(ms);
    for (Ring &r : rings_) {
        const auto it = snap.values.find(r.variable->index);
        if (it == snap.values.end()) continue;
        uint64_t image = 0;
        std::memcpy(&image, it->second.data(), std::min(it->second.size(), sizeof image));
        if (r.has_last && r.last == image) continue;
        r.has_last = true;
        r.last = image;
        const Point p{latest_ms_, snap.tick, image};
        if (r.points.size() < capacity_) {
            r.points.push_back(p);
        } else {
            r.points[r.head] = p;
            r.head = (r.head + 1) % capacity_;
        }
    }
}

std::vector<TrendStore::Point> TrendStore::ordered(const Ring &r, uint32_t since_ms) {
    std::vector<Point> out;
    out.reserve(r.points.size());
    for (size_t i = 0; i < r.points.size(); ++i) {
        const Point &p = r.points[(r.head + i) % r.points.size()];
        if (since_ms == 0 || p.ms > since_ms) out.push_back(p);
    }
    return out;
}

std::vector<TrendStore::Series> TrendStore::history(uint32_t since_ms) const {
    std::lock_guard lock(mutex_);
    std::vector<Series> out;
    for (const Ring &r : rings_) out.push_back({r.variable, ordered(r, since_ms)});
    return out;
}

std::pair<uint32_t, uint32_t> TrendStore::latest() const {
    std::lock_guard lock(mutex_);
    return {latest_tick_, latest_ms_};
}

size_t TrendStore::bytes() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Ring &r : rings_) n += r.points.capacity() * sizeof(Point);
    return n;
}

double TrendStore::number(const Variable &v, uint64_t image) {
    uint8_t bytes[8];
    std::memcpy(bytes, &image, sizeof bytes);
    switch (v.type) {
        case Type::REAL: {
            float f;
            std::memcpy(&f, bytes, 4);
            return f;
        }
        case Type::LREAL: {
            double d;
            std::memcpy(&d, bytes, 8);
            return d;
        }
        case Type::TIME: {
            int32_t sec, nsec;
            std::memcpy(&sec, bytes, 4);
            std::memcpy(&nsec, bytes + 4, 4);
            return sec + nsec / 1e9;
        }
        case Type::SINT: return static_cast<int8_t>(bytes[0]);
        case Type::INT: return static_cast<int16_t>(image & 0xFFFF);
        case Type::DINT: return static_cast<int32_t>(image & 0xFFFFFFFFu);
        case Type::LINT:
        case Type::DATE:
        case Type::TOD:
        case Type::DT: return static_cast<double>(static_cast<int64_t>(image));
        case Type::BOOL: return bytes[0] ? 1 : 0;
        default: {
            const size_t size = std::min<size_t>(type_size(v.type), 8);
            return static_cast<double>(size >= 8 ? image : image & ((uint64_t{1} << (8 * size)) - 1));
        }
    }
}

std::string TrendStore::text(const Variable &v, uint64_t image) {
    uint8_t bytes[8];
    std::memcpy(bytes, &image, sizeof bytes);
    return format_value(v.type, bytes);
}

}  // namespace host::web
