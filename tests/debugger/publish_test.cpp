// The publication pass after each scan, run on the test thread over a table of
// the test's own: the trace snapshot and its hand-over, forced outputs written
// back, and retained values handed to the store, in each of the cases in
// which a scan may or may not make a snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "debugger/descriptor.h"
#include "platform/platform.h"
#include "runtime/cell.h"
#include "runtime/retain.h"
#include "scoped_temp_dir.h"

namespace {

using namespace plc;
using Bytes = std::vector<uint8_t>;

IEC_TIME fake_now{5000, 0};
// Every call is two seconds after the previous one: every scan saves.
void advancing_clock(IEC_TIME *now) {
    fake_now.tv_sec += 2;
    *now = fake_now;
}

Bytes read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

IEC_STRING make_string(uint8_t len, char fill) {
    IEC_STRING s = empty_string();
    s.len = len;
    std::memset(s.body, fill, sizeof s.body);
    return s;
}

class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        debug_sem = plat::semaphore_create(1, 1);
        debug_wait_sem = plat::semaphore_create(0, 1);
        ASSERT_NE(debug_sem, nullptr);
        ASSERT_NE(debug_wait_sem, nullptr);
        plc::retain::clock = advancing_clock;
        PLC_ID = nullptr;
        __DEBUG = 0;
    }
    void TearDown() override {
        __cleanup_debug();
        plc::retain::clock = PLC_GetTime;
        debugger::table = saved_table_;
        debugger::table_size = saved_size_;
        plat::close(debug_sem);
        plat::close(debug_wait_sem);
        debug_sem = debug_wait_sem = nullptr;
        __DEBUG = 0;
    }
    template <size_t N>
    void start(dbgvardsc_t (&t)[N]) {
        debugger::table = t;
        debugger::table_size = N;
        __init_debug();
    }
    // Takes the snapshot of the last scan if one was handed over, without
    // blocking.
    bool snapshot(Bytes *out, uint32_t *tick = nullptr) {
        if (plat::wait(debug_wait_sem, 0) != plat::kWaitOk) return false;
        plat::semaphore_release(debug_wait_sem);
        uint32_t t = 0, size = 0;
        void *buffer = nullptr;
        if (GetDebugData(&t, &size, &buffer) != 0) return false;
        EXPECT_EQ(buffer, static_cast<void *>(debug_buffer));
        EXPECT_LE(size, static_cast<uint32_t>(PLC_DEBUG_BUFFER_SIZE));
        const auto *p = static_cast<const uint8_t *>(buffer);
        out->assign(p, p + size);
        if (tick) *tick = t;
        return true;
    }

    test_support::ScopedTempDir dir_{"plc-publish"};

private:
    const dbgvardsc_t *saved_table_ = debugger::table;
    uint32_t saved_size_ = debugger::table_size;
};

TEST_F(Publish, SnapshotHoldsTracedValuesInIndexOrder) {
    Cell<IEC_REAL> r{};
    Cell<IEC_BOOL> b{};
    Cell<IEC_TIME> t{};
    Cell<IEC_STRING> s{};
    Cell<IEC_INT> untraced{};
    init(r, IEC_REAL{1.5f}, false);
    init(b, IEC_BOOL{1}, false);
    init(t, IEC_TIME{3, 4000000}, false);
    init(s, make_string(5, 'q'), true);
    init(untraced, IEC_INT{99}, false);
    dbgvardsc_t table[] = {{&r, kREAL}, {&untraced, kINT}, {&b, kBOOL}, {&t, kTIME}, {&s, kSTRING}};
    start(table);
    resumeDebug();
    // Registered out of index order; the snapshot follows the index order.
    for (uint32_t idx : {4u, 3u, 0u, 2u}) RegisterDebugVariable(idx, nullptr);
    __tick = 41;
    __publish_debug();

    Bytes snap;
    uint32_t tick = 0;
    ASSERT_TRUE(snapshot(&snap, &tick));
    EXPECT_EQ(tick, 41u);
    Bytes expected(4 + 1 + 8 + 6);
    const float f = 1.5f;
    std::memcpy(&expected[0], &f, 4);
    expected[4] = 1;
    const int32_t time_fields[2] = {3, 4000000};
    std::memcpy(&expected[5], time_fields, 8);
    expected[13] = 5;  // a STRING takes its length byte and that many characters
    std::memset(&expected[14], 'q', 5);
    EXPECT_EQ(snap, expected);

    // The same retained STRING takes its full 127 bytes in the retain file.
    const Bytes file = read_file(rb_file);
    ASSERT_EQ(file.size(), 12u + 127u);
    EXPECT_EQ(file[8], 5);
    EXPECT_EQ(std::count(file.begin() + 9, file.begin() + 9 + 126, 'q'), 126);
}

TEST_F(Publish, WhenNoSnapshotIsMade) {
    Cell<IEC_DWORD> w{};
    init(w, IEC_DWORD{7}, true);
    dbgvardsc_t table[] = {{&w, kDWORD}};
    start(table);
    Bytes snap;

    // Tracing never switched on: no snapshot, the buffer stays free, and the
    // retained value is still saved.
    RegisterDebugVariable(0, nullptr);
    __publish_debug();
    EXPECT_FALSE(snapshot(&snap));
    EXPECT_EQ(FreeDebugData(), 0);
    Bytes file = read_file(rb_file);
    ASSERT_EQ(file.size(), 12u + 4u);
    EXPECT_EQ(file[8], 7);

    // Tracing switched off again after it was on: the same.
    resumeDebug();
    suspendDebug(1);
    set(w, IEC_DWORD{8});
    __publish_debug();
    EXPECT_FALSE(snapshot(&snap));
    EXPECT_EQ(read_file(rb_file)[8], 8);

    // The host holds the debug section: no snapshot until it lets go.
    suspendDebug(0);
    set(w, IEC_DWORD{9});
    __publish_debug();
    EXPECT_FALSE(snapshot(&snap));
    EXPECT_EQ(read_file(rb_file)[8], 9);
    resumeDebug();
    __publish_debug();
    ASSERT_TRUE(snapshot(&snap));
    EXPECT_EQ(snap, (Bytes{9, 0, 0, 0}));

    // The host has not given the buffer back: the next scan leaves it alone
    // and hands nothing over, but still saves.
    set(w, IEC_DWORD{10});
    __publish_debug();
    EXPECT_FALSE(snapshot(&snap));
    EXPECT_EQ(debug_buffer[0], 9);
    EXPECT_EQ(read_file(rb_file)[8], 10);
    EXPECT_EQ(FreeDebugData(), 1);
    EXPECT_EQ(FreeDebugData(), 0);  // already free: nothing changes
    __publish_debug();
    ASSERT_TRUE(snapshot(&snap));
    EXPECT_EQ(snap, (Bytes{10, 0, 0, 0}));
}

TEST_F(Publish, NothingTracedGivesEmptySnapshotsThatKeepTheBufferBusy) {
    Cell<IEC_BOOL> b{};
    dbgvardsc_t table[] = {{&b, kBOOL}};
    start(table);
    resumeDebug();
    __publish_debug();
    Bytes snap = {1};
    ASSERT_TRUE(snapshot(&snap));
    EXPECT_TRUE(snap.empty());
    __publish_debug();
    EXPECT_FALSE(snapshot(&snap));  // busy until freed
    EXPECT_EQ(FreeDebugData(), 1);
    __publish_debug();
    EXPECT_TRUE(snapshot(&snap));
}

TEST_F(Publish, ForcedOutputIsWrittenBackAfterEveryScan) {
    Cell<IEC_BOOL> target{};
    PointerCell<IEC_BOOL> out{};
    out.location = &target.value;
    out.flags = kRetained;
    dbgvardsc_t table[] = {{&out, kOutputPointerCellBase + kBOOL}};
    start(table);
    IEC_BOOL one = 1;
    RegisterDebugVariable(0, &one);
    Bytes snap;
    // Snapshot or not, each scan writes the forced value over what the
    // application stored, and saves it.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        if (mode == 1) resumeDebug();  // 0: tracing off, 1: snapshot, 2: buffer busy
        store_value(target.value, IEC_BOOL{0});
        __publish_debug();
        EXPECT_EQ(get(target), 1);
        EXPECT_EQ(read_file(rb_file).at(8), 1);
        EXPECT_EQ(snapshot(&snap), mode == 1);
        if (mode == 1) {
            EXPECT_EQ(snap, (Bytes{1}));
        }
    }
}

TEST_F(Publish, OverlongStringStaysWithinItsCellAndTheSnapshot) {
    // Each cell is an allocation of its own, so that the address sanitizer
    // sees any byte read or written beyond it.
    auto s = std::make_unique<Cell<IEC_STRING>>();
    auto target = std::make_unique<Cell<IEC_STRING>>();
    auto out = std::make_unique<PointerCell<IEC_STRING>>();
    out->location = &target->value;
    init(*s, make_string(0, 0), true);
    dbgvardsc_t table[] = {{s.get(), kSTRING}, {out.get(), kOutputPointerCellBase + kSTRING}};
    start(table);
    resumeDebug();
    IEC_STRING forced = make_string(200, 'x');
    RegisterDebugVariable(0, &forced);
    forced = make_string(255, 'y');
    RegisterDebugVariable(1, &forced);
    store_value(target->value, make_string(0, 0));
    __publish_debug();

    Bytes snap;
    ASSERT_TRUE(snapshot(&snap));
    ASSERT_EQ(snap.size(), 2u * 127u);
    // Each copy is bounded to the largest length, and says so.
    EXPECT_EQ(snap[0], 126);
    EXPECT_EQ(std::count(snap.begin() + 1, snap.begin() + 127, 'x'), 126);
    EXPECT_EQ(snap[127], 126);
    EXPECT_EQ(std::count(snap.begin() + 128, snap.end(), 'y'), 126);
    EXPECT_EQ(std::count(target->value.body, target->value.body + 126, 'y'), 126);
    // The retain file holds the full cell, length byte as forced.
    const Bytes file = read_file(rb_file);
    ASSERT_EQ(file.size(), 12u + 127u);
    EXPECT_EQ(file[8], 200);
    FreeDebugData();
    // The busy-buffer pass copies the full value for the write-back.
    store_value(target->value, make_string(0, 0));
    __publish_debug();
    __publish_debug();
    EXPECT_EQ(target->value.len, 255);
}

TEST_F(Publish, SnapshotNeverOverrunsItsBuffer) {
    // Four full-length STRINGs need 508 bytes: the snapshot ends with the
    // last value that fits whole, and the pass still does everything else
    // for the entries after it.
    std::vector<std::unique_ptr<Cell<IEC_STRING>>> strings;
    for (int i = 0; i < 4; ++i) {
        strings.push_back(std::make_unique<Cell<IEC_STRING>>());
        init(*strings.back(), make_string(126, static_cast<char>('a' + i)), false);
    }
    Cell<IEC_BOOL> small{};
    Cell<IEC_BOOL> target{};
    PointerCell<IEC_BOOL> out{};
    out.location = &target.value;
    init(small, IEC_BOOL{1}, false);
    dbgvardsc_t table[] = {
        {strings[0].get(), kSTRING},
        {strings[1].get(), kSTRING},
        {strings[2].get(), kSTRING},
        {strings[3].get(), kSTRING},
        {&small, kBOOL},
        {&out, kOutputPointerCellBase + kBOOL},
    };
    start(table);
    resumeDebug();
    for (uint32_t i = 0; i < 5; ++i) RegisterDebugVariable(i, nullptr);
    IEC_BOOL one = 1;
    RegisterDebugVariable(5, &one);
    for (int scan = 0; scan < 3; ++scan) {
        SCOPED_TRACE(scan);
        store_value(target.value, IEC_BOOL{0});
        __publish_debug();
        Bytes snap;
        ASSERT_TRUE(snapshot(&snap));
        ASSERT_EQ(snap.size(), 2u * 127u);
        EXPECT_EQ(snap[127 + 1], 'b');
        EXPECT_EQ(get(target), 1);
        EXPECT_EQ(FreeDebugData(), 1);
    }
}

}  // namespace
