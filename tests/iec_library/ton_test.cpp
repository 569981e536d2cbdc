// The on-delay timer TON: initialisation, the phases and their edges, time
// normalisation, EN FALSE, forced cells and a clock that goes back. Time is
// driven through the scan time stamp __CURRENT_TIME.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>

#include "iec_library/ton.h"

inline bool operator==(const IEC_TIME &a, const IEC_TIME &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
inline void PrintTo(const IEC_TIME &v, std::ostream *os) { *os << "(" << v.tv_sec << " s, " << v.tv_nsec << " ns)"; }

namespace {

constexpr IEC_TIME t(int32_t s, int32_t ns) { return IEC_TIME{s, ns}; }
constexpr int32_t kMs = 1000000;

template <class T>
void force(plc::Cell<T> &c, const T &v) {
    plc::store_value(c.value, v);
    plc::or_flags(c, plc::kForced);
}

class Ton : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&tmr, 0, sizeof tmr);
        TON_init__(&tmr, 0);
    }
    // One enabled or disabled call at the given scan time stamp with IN set
    // as given (a guarded write, as the program writes it).
    void call(IEC_TIME now, bool in) {
        plc::store_value(__CURRENT_TIME, now);
        plc::set(tmr.IN, IEC_BOOL(in ? 1 : 0));
        TON_body__(&tmr);
    }
    IEC_SINT phase() const { return plc::get(tmr.TIMER_PHASE); }
    bool q() const { return plc::get(tmr.Q) != 0; }
    IEC_TIME et() const { return plc::get(tmr.ET); }

    TON tmr;
};

uint8_t *flags_of_cell(TON &x, int i) {
    uint8_t *const f[10] = {&x.EN.flags, &x.ENO.flags, &x.IN.flags, &x.PT.flags, &x.Q.flags,
                            &x.ET.flags, &x.TIMER_PHASE.flags, &x.IN_MEMORY.flags, &x.SCAN_NOW.flags,
                            &x.START_STAMP.flags};
    return f[i];
}

TEST_F(Ton, InitialValuesAndRetainedBit) {
    EXPECT_EQ(plc::get(tmr.EN), 1);
    EXPECT_EQ(plc::get(tmr.ENO), 1);
    EXPECT_EQ(plc::get(tmr.IN), 0);
    EXPECT_EQ(plc::get(tmr.PT), t(0, 0));
    EXPECT_FALSE(q());
    EXPECT_EQ(et(), t(0, 0));
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(plc::get(tmr.IN_MEMORY), 0);
    EXPECT_EQ(plc::get(tmr.SCAN_NOW), t(0, 0));
    EXPECT_EQ(plc::get(tmr.START_STAMP), t(0, 0));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*flags_of_cell(tmr, i), 0) << "cell " << i;

    // Retain TRUE adds the retained bit to every cell and keeps the other
    // bits; the forced values are overwritten by the initial ones.
    // Odd cells (ENO and ET among them) are forced, even ones traced.
    for (int i = 0; i < 10; ++i) *flags_of_cell(tmr, i) = static_cast<uint8_t>(i % 2 ? 0x03 : 0x01);
    plc::store_value(tmr.ENO.value, IEC_BOOL{0});
    plc::store_value(tmr.ET.value, t(5, 5));
    TON_init__(&tmr, 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(*flags_of_cell(tmr, i), (i % 2 ? 0x03 : 0x01) | 0x04) << "cell " << i;
    EXPECT_EQ(plc::get(tmr.ENO), 1);
    EXPECT_EQ(et(), t(0, 0));

    // Retain FALSE leaves every flag bit as it is.
    TON_init__(&tmr, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(*flags_of_cell(tmr, i), (i % 2 ? 0x03 : 0x01) | 0x04) << "cell " << i;
}

TEST_F(Ton, FirstCallStartsTimingWithoutTouchingQOrEt) {
    plc::set(tmr.PT, t(1, 0));
    call(t(100, 200 * kMs), true);
    EXPECT_EQ(phase(), 1);
    EXPECT_FALSE(q());
    EXPECT_EQ(et(), t(0, 0));
    EXPECT_EQ(plc::get(tmr.START_STAMP), t(100, 200 * kMs));
    EXPECT_EQ(plc::get(tmr.SCAN_NOW), t(100, 200 * kMs));
    EXPECT_EQ(plc::get(tmr.IN_MEMORY), 1);
    EXPECT_EQ(plc::get(tmr.ENO), 1);

    call(t(100, 950 * kMs), true);
    EXPECT_FALSE(q());
    EXPECT_EQ(et(), t(0, 750 * kMs));
    EXPECT_EQ(phase(), 1);

    call(t(101, 200 * kMs), true);  // deadline reached exactly
    EXPECT_TRUE(q());
    EXPECT_EQ(et(), t(1, 0));
    EXPECT_EQ(phase(), 2);
}

TEST_F(Ton, ZeroPresetExpiresAtTheSecondCall) {
    call(t(10, 0), true);
    EXPECT_FALSE(q());
    EXPECT_EQ(phase(), 1);
    call(t(10, 0), true);
    EXPECT_TRUE(q());
    EXPECT_EQ(et(), t(0, 0));
    EXPECT_EQ(phase(), 2);
}

TEST_F(Ton, FallingInResetsDuringTimingAndAfterExpiry) {
    plc::set(tmr.PT, t(2, 0));
    call(t(0, 0), true);
    call(t(1, 0), true);
    ASSERT_EQ(et(), t(1, 0));
    call(t(1, 500 * kMs), false);
    EXPECT_EQ(et(), t(0, 0));
    EXPECT_FALSE(q());
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(plc::get(tmr.IN_MEMORY), 0);

    call(t(2, 0), true);
    call(t(4, 0), true);
    ASSERT_TRUE(q());
    call(t(4, 50 * kMs), false);
    EXPECT_EQ(et(), t(0, 0));
    EXPECT_FALSE(q());
    EXPECT_EQ(phase(), 0);
}

TEST_F(Ton, PresetChanges) {
    // During timing a new PT takes effect at the next comparison.
    plc::set(tmr.PT, t(5, 0));
    call(t(0, 0), true);
    call(t(2, 0), true);
    EXPECT_FALSE(q());
    plc::set(tmr.PT, t(1, 0));
    call(t(2, 500 * kMs), true);
    EXPECT_TRUE(q());
    EXPECT_EQ(et(), t(1, 0));

    // After expiry Q and ET hold, whatever PT does later.
    plc::set(tmr.PT, t(9, 0));
    call(t(3, 0), true);
    call(t(30, 0), true);
    EXPECT_TRUE(q());
    EXPECT_EQ(et(), t(1, 0));
    EXPECT_EQ(phase(), 2);
}

TEST_F(Ton, ClockGoingBackGivesANegativeElapsedTime) {
    plc::set(tmr.PT, t(1, 0));
    call(t(100, 500 * kMs), true);
    call(t(99, 800 * kMs), true);
    EXPECT_FALSE(q());
    EXPECT_EQ(phase(), 1);
    EXPECT_EQ(et(), t(0, -700 * kMs));
    call(t(98, 0), true);
    EXPECT_EQ(et(), t(-2, -500 * kMs));
    EXPECT_FALSE(q());
}

TEST_F(Ton, HeldInputWhileIdleWaitsForAFallingEdge) {
    plc::store_value(tmr.IN_MEMORY.value, IEC_BOOL{1});
    plc::set(tmr.ET, t(3, 3));
    call(t(1, 0), true);
    call(t(9, 0), true);
    EXPECT_EQ(phase(), 0);
    EXPECT_FALSE(q());
    EXPECT_EQ(et(), t(3, 3));

    call(t(10, 0), false);
    call(t(11, 0), true);
    EXPECT_EQ(phase(), 1);
    EXPECT_EQ(plc::get(tmr.START_STAMP), t(11, 0));
}

TEST_F(Ton, EnFalseOnlyClearsEno) {
    plc::set(tmr.PT, t(1, 0));
    call(t(5, 0), false);
    plc::set(tmr.EN, IEC_BOOL{0});
    call(t(6, 0), true);  // the rising edge happens while disabled
    EXPECT_EQ(plc::get(tmr.ENO), 0);
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(plc::get(tmr.IN_MEMORY), 0);
    EXPECT_EQ(plc::get(tmr.SCAN_NOW), t(5, 0));

    plc::set(tmr.EN, IEC_BOOL{1});
    call(t(7, 0), true);  // and is seen at the next enabled call
    EXPECT_EQ(plc::get(tmr.ENO), 1);
    EXPECT_EQ(phase(), 1);
    EXPECT_EQ(plc::get(tmr.START_STAMP), t(7, 0));
}

TEST_F(Ton, ForcedCellsAreReadButNeverWritten) {
    plc::set(tmr.PT, t(1, 0));

    // A forced ET keeps its value through timing and expiry.
    force(tmr.ET, t(7, 7));
    call(t(0, 0), true);
    call(t(0, 500 * kMs), true);
    EXPECT_EQ(et(), t(7, 7));
    call(t(1, 0), true);
    EXPECT_TRUE(q());
    EXPECT_EQ(et(), t(7, 7));

    // A forced Q stays TRUE while IN falls.
    force(tmr.Q, IEC_BOOL{1});
    call(t(2, 0), false);
    EXPECT_TRUE(q());
    EXPECT_EQ(phase(), 0);
}

TEST_F(Ton, ForcedPhaseIsFollowed) {
    plc::set(tmr.PT, t(1, 0));
    call(t(0, 0), true);
    ASSERT_EQ(phase(), 1);
    // Forced back to idle with IN held, the block sees no edge and never
    // expires.
    force(tmr.TIMER_PHASE, IEC_SINT{0});
    call(t(5, 0), true);
    call(t(9, 0), true);
    EXPECT_FALSE(q());
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(et(), t(0, 0));

    // Forced to timing while IN stays TRUE, the block compares and expires,
    // but the phase itself stays as forced.
    force(tmr.TIMER_PHASE, IEC_SINT{1});
    call(t(10, 0), true);
    EXPECT_TRUE(q());
    EXPECT_EQ(phase(), 1);
}

struct NormaliseCase {
    const char *name;
    bool subtract;
    IEC_TIME a, b, expected;
};

TEST(TonTimeArithmetic, SumAndDifferenceNormaliseOnce) {
    const NormaliseCase cases[] = {
        {"carry", false, t(1, 600 * kMs), t(1, 600 * kMs), t(3, 200 * kMs)},
        {"exactly one second is kept", false, t(0, 500 * kMs), t(0, 500 * kMs), t(0, 1000 * kMs)},
        {"borrow of a positive time", true, t(101, 200 * kMs), t(100, 500 * kMs), t(0, 700 * kMs)},
        {"negative below one second", true, t(0, 0), t(0, 500 * kMs), t(0, -500 * kMs)},
        {"negative seconds, positive nanoseconds", true, t(99, 800 * kMs), t(100, 500 * kMs), t(0, -700 * kMs)},
        {"nanoseconds below minus one second", true, t(-1, -600 * kMs), t(0, 600 * kMs), t(-2, -200 * kMs)},
        {"exactly minus one second is kept", true, t(0, 0), t(0, 1000 * kMs), t(0, -1000 * kMs)},
        {"one borrow only", false, t(3, -1000 * kMs), t(2, -1000 * kMs), t(4, -1000 * kMs)},
        {"seconds wrap", false, t(INT_MAX, 0), t(1, 0), t(INT_MIN, 0)},
        {"seconds wrap on subtraction", true, t(INT_MIN, 0), t(1, 0), t(INT_MAX, 0)},
        {"plain", false, t(2, 100), t(3, 200), t(5, 300)},
    };
    for (const NormaliseCase &c : cases) {
        const IEC_TIME r = c.subtract ? plc::ton::time_sub(c.a, c.b) : plc::ton::time_add(c.a, c.b);
        EXPECT_EQ(r, c.expected) << c.name;
    }
}

}  // namespace
