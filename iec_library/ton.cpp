// The on-delay timer function block TON.
#include "iec_library/ton.h"

#include "iec_library/standard_functions.h"

namespace plc::ton {

namespace {

constexpr int32_t kNanosPerSecond = 1000000000;

inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// One borrow, then one carry, each at most once and with strict thresholds,
// so that a nanosecond part of exactly one second is left as it is. A result
// that is negative comes out with both fields at or below zero.
IEC_TIME normalise(int32_t sec, int32_t nsec) {
    if (nsec < -kNanosPerSecond || (sec > 0 && nsec < 0)) {
        sec = wrap_sub(sec, 1);
        nsec = wrap_add(nsec, kNanosPerSecond);
    }
    if (nsec > kNanosPerSecond || (sec < 0 && nsec > 0)) {
        sec = wrap_add(sec, 1);
        nsec = wrap_sub(nsec, kNanosPerSecond);
    }
    return IEC_TIME{sec, nsec};
}

}  // namespace

IEC_TIME time_add(const IEC_TIME &a, const IEC_TIME &b) {
    return normalise(wrap_add(a.tv_sec, b.tv_sec), wrap_add(a.tv_nsec, b.tv_nsec));
}

IEC_TIME time_sub(const IEC_TIME &a, const IEC_TIME &b) {
    return normalise(wrap_sub(a.tv_sec, b.tv_sec), wrap_sub(a.tv_nsec, b.tv_nsec));
}

}  // namespace plc::ton

extern "C" {

void TON_init__(TON *data__, IEC_BOOL retain) {
    const bool r = retain != 0;
    plc::init(data__->EN, IEC_BOOL{1}, r);
    plc::init(data__->ENO, IEC_BOOL{1}, r);
    plc::init(data__->IN, IEC_BOOL{0}, r);
    plc::init(data__->PT, plc::kTimeZero, r);
    plc::init(data__->Q, IEC_BOOL{0}, r);
    plc::init(data__->ET, plc::kTimeZero, r);
    plc::init(data__->TIMER_PHASE, kTonIdle, r);
    plc::init(data__->IN_MEMORY, IEC_BOOL{0}, r);
    plc::init(data__->SCAN_NOW, plc::kTimeZero, r);
    plc::init(data__->START_STAMP, plc::kTimeZero, r);
}

// Every store below is a guarded write and every decision reads the cells
// back, so a forced cell keeps its value and the block runs on that value.
void TON_body__(TON *data__) {
    TON &t = *data__;
    if (plc::get(t.EN) == 0) {
        plc::set(t.ENO, IEC_BOOL{0});
        return;
    }
    plc::set(t.ENO, IEC_BOOL{1});
    plc::set(t.SCAN_NOW, plc::load_value(__CURRENT_TIME));

    const bool in = plc::get(t.IN) != 0;
    const IEC_SINT phase = plc::get(t.TIMER_PHASE);
    if (phase == kTonIdle && plc::get(t.IN_MEMORY) == 0 && in) {
        // Rising edge while idle: timing starts; ET is left for the next call.
        plc::set(t.TIMER_PHASE, kTonTiming);
        plc::set(t.Q, IEC_BOOL{0});
        plc::set(t.START_STAMP, plc::get(t.SCAN_NOW));
    } else if (!in) {
        plc::set(t.ET, plc::kTimeZero);
        plc::set(t.Q, IEC_BOOL{0});
        plc::set(t.TIMER_PHASE, kTonIdle);
    } else if (phase == kTonTiming) {
        const IEC_TIME now = plc::get(t.SCAN_NOW);
        const IEC_TIME start = plc::get(t.START_STAMP);
        const IEC_TIME deadline = plc::ton::time_add(start, plc::get(t.PT));
        if (LE_TIME(1, nullptr, 2, deadline, now)) {
            plc::set(t.TIMER_PHASE, kTonElapsed);
            plc::set(t.Q, IEC_BOOL{1});
            plc::set(t.ET, plc::get(t.PT));
        } else {
            plc::set(t.ET, plc::ton::time_sub(now, start));
        }
    }
    plc::set(t.IN_MEMORY, plc::get(t.IN));
}

}  // extern "C"
