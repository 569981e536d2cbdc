// A controller record of the test's own, initialised like the real instance
// and scanned with a scan time stamp that the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "application/program.h"
#include "debugger/descriptor.h"

inline bool operator==(const IEC_TIME &a, const IEC_TIME &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
inline void PrintTo(const IEC_TIME &v, std::ostream *os) { *os << "(" << v.tv_sec << " s, " << v.tv_nsec << " ns)"; }

namespace app_test {

using BoolCell = plc::Cell<IEC_BOOL> PROGRAMZANDRIX::*;

template <class T>
void force(plc::Cell<T> &c, const T &v) {
    plc::store_value(c.value, v);
    plc::or_flags(c, plc::kForced);
}
template <class T, size_t N>
void force(plc::ArrayCell<T, N> &a) {
    plc::or_flags(a, plc::kForced);
}
inline void put(plc::Cell<IEC_BOOL> &c, bool v) { plc::store_value(c.value, IEC_BOOL(v ? 1 : 0)); }
inline bool on(const plc::Cell<IEC_BOOL> &c) { return plc::get(c) != 0; }

// Advances a time stamp by a number of milliseconds.
inline IEC_TIME later(IEC_TIME t, int ms) {
    int64_t ns = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec + int64_t(ms) * 1000000;
    return IEC_TIME{int32_t(ns / 1000000000), int32_t(ns % 1000000000)};
}

// The cell of debug entry i within another record of the same type: the
// debug list gives the cell's place within RES0__INSTANCE0.
inline uint8_t *entry_cell(PROGRAMZANDRIX &p, uint32_t i) {
    const auto offset = static_cast<const uint8_t *>(dbgvardsc[i].ptr) -
                        reinterpret_cast<const uint8_t *>(&RES0__INSTANCE0);
    return reinterpret_cast<uint8_t *>(&p) + offset;
}
inline uint8_t &entry_flags(PROGRAMZANDRIX &p, uint32_t i) {
    return entry_cell(p, i)[plc::type_size(dbgvardsc[i].type)];
}

// Calls f(name, first value byte, value size, flags byte) for every array
// cell of the record.
template <class F>
void for_each_array(PROGRAMZANDRIX &p, F f) {
#define APP_TEST_ARRAY(x) f(#x, reinterpret_cast<uint8_t *>(p.x.value), sizeof p.x.value, p.x.flags)
    APP_TEST_ARRAY(INPUT_BITS);
    APP_TEST_ARRAY(OUTPUT_BITS);
    APP_TEST_ARRAY(BIT_WEIGHT);
    APP_TEST_ARRAY(MODE1_IN_VALUE);
    APP_TEST_ARRAY(MODE1_IN_MASK);
    APP_TEST_ARRAY(MODE1_REQ_STATE);
    APP_TEST_ARRAY(MODE1_NEXT_STATE);
    APP_TEST_ARRAY(MODE1_OUT_VALUE);
    APP_TEST_ARRAY(MODE1_OUT_MASK);
    APP_TEST_ARRAY(MODE2_IN_VALUE);
    APP_TEST_ARRAY(MODE2_IN_MASK);
    APP_TEST_ARRAY(MODE2_REQ_STATE);
    APP_TEST_ARRAY(MODE2_NEXT_STATE);
    APP_TEST_ARRAY(MODE2_OUT_VALUE);
    APP_TEST_ARRAY(MODE2_OUT_MASK);
    APP_TEST_ARRAY(MODE4_IN_VALUE);
    APP_TEST_ARRAY(MODE4_IN_MASK);
    APP_TEST_ARRAY(MODE4_REQ_STATE);
    APP_TEST_ARRAY(MODE4_NEXT_STATE);
    APP_TEST_ARRAY(MODE4_OUT_VALUE);
    APP_TEST_ARRAY(MODE4_OUT_MASK);
#undef APP_TEST_ARRAY
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&p, 0, sizeof p);
        PROGRAMZANDRIX_init__(&p, 0);
    }
    void scan() {
        plc::store_value(__CURRENT_TIME, now);
        PROGRAMZANDRIX_body__(&p);
    }
    // Puts the controller into a mode and state, as earlier scans would.
    void at(IEC_BYTE mode, IEC_DWORD state) {
        plc::store_value(p.MODE.value, mode);
        plc::store_value(p.STATE.value, state);
    }
    IEC_BYTE mode() const { return plc::get(p.MODE); }
    IEC_DWORD state() const { return plc::get(p.STATE); }

    PROGRAMZANDRIX p;
    IEC_TIME now{1000, 0};
};

}  // namespace app_test
