// Tracing and forcing the application's own variables by index, with the real
// descriptor table and the real scan loop: the host's cycle of registration,
// GetDebugData and FreeDebugData against a running controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "debugger/descriptor.h"
#include "platform/platform.h"
#include "runtime/cell.h"
#include "scoped_temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

class TracedController : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        __DEBUG = 0;
        common_ticktime__ = 2000000;  // 2 ms scans keep the tests short
        ASSERT_EQ(startPLC(0, nullptr), 0);
        running_ = true;
    }
    void TearDown() override {
        if (running_) stopPLC();
        ResetDebugVariables();
        __DEBUG = 0;
        common_ticktime__ = 50000000;
    }

    // Marks variables while holding the debug section, so the change falls
    // between two snapshots, then lets the scans trace again. A snapshot
    // still pending from before is given back.
    void trace(const std::vector<uint32_t> &indexes, uint32_t forced_index = UINT32_MAX, void *force = nullptr) {
        suspendDebug(0);
        for (uint32_t idx : indexes) RegisterDebugVariable(idx, nullptr);
        if (force) RegisterDebugVariable(forced_index, force);
        if (plat::wait(debug_wait_sem, 0) == plat::kWaitOk) FreeDebugData();
        FreeDebugData();
        resumeDebug();
    }

    // The host's cycle: waits for the next snapshot (at most a generous
    // time, so a fault fails the test instead of hanging it), copies it and
    // gives the buffer back.
    bool next_snapshot(Bytes *out, uint32_t *tick = nullptr) {
        if (plat::wait(debug_wait_sem, 10000) != plat::kWaitOk) return false;
        plat::semaphore_release(debug_wait_sem);
        uint32_t t = 0, size = 0;
        void *buffer = nullptr;
        if (GetDebugData(&t, &size, &buffer) != 0) return false;
        const auto *p = static_cast<const uint8_t *>(buffer);
        out->assign(p, p + size);
        if (tick) *tick = t;
        EXPECT_EQ(FreeDebugData(), 1);
        return true;
    }

    test_support::ScopedTempDir dir_{"plc-traced"};
    bool running_ = false;
};

TEST_F(TracedController, SnapshotOfEntries10_3_57InIndexOrder) {
    trace({57, 10, 3});
    Bytes snap;
    uint32_t tick = 0;
    ASSERT_TRUE(next_snapshot(&snap, &tick));
    EXPECT_GT(tick, 0u);
    EXPECT_LE(tick, plc::relaxed_load(__tick));
    // OUTPUT_REST (REAL 0.0), OUT_00 (BOOL FALSE), TMR1_PRESET (T#2s).
    const Bytes expected = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(snap, expected);
}

TEST_F(TracedController, EveryEntryTracedFillsThe302Bytes) {
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < PLC_DEBUG_VARIABLE_COUNT; ++i) all.push_back(i);
    trace(all);
    Bytes snap;
    ASSERT_TRUE(next_snapshot(&snap));
    EXPECT_EQ(snap.size(), 302u);
    ASSERT_TRUE(next_snapshot(&snap));
    EXPECT_EQ(snap.size(), 302u);
    // Entry 0 is MODE (1), entry 4 STATE (1 after start, little-endian).
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[1 + 4 + 2 + 4], 1);
}

TEST_F(TracedController, OutOfRangeRegistrationTracesNothing) {
    IEC_BOOL one = 1;
    suspendDebug(0);
    for (uint32_t idx : {112u, 113u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        RegisterDebugVariable(idx, &one);
        RegisterDebugVariable(idx, nullptr);
    }
    resumeDebug();
    Bytes snap = {1};
    ASSERT_TRUE(next_snapshot(&snap));
    EXPECT_TRUE(snap.empty());
}

TEST_F(TracedController, ForcingAnInputMovesTheController) {
    // IN_09 (entry 23) TRUE takes mode 1 from state 0 to state 1: STATE
    // (entry 4) becomes 2 and OUT_06 (entry 40) TRUE.
    IEC_BOOL one = 1;
    trace({4, 40}, 23, &one);
    Bytes snap;
    bool moved = false;
    for (int i = 0; i < 200 && !moved; ++i) {
        ASSERT_TRUE(next_snapshot(&snap));
        ASSERT_EQ(snap.size(), 4u + 1u + 1u);
        uint32_t state;
        std::memcpy(&state, snap.data(), 4);
        EXPECT_EQ(snap[4], 1);  // the forced input as traced
        moved = state == 2 && snap[5] == 1;
    }
    EXPECT_TRUE(moved);
}

TEST_F(TracedController, StopWakesAWaitingHostWithAnEmptySnapshot) {
    // Tracing stays off, so only the stop can wake the host.
    int first = -1, second = -1;
    uint32_t size = 99;
    void *buffer = nullptr;
    std::thread host([&] {
        uint32_t tick = 0;
        first = GetDebugData(&tick, &size, &buffer);
    });
    std::this_thread::sleep_for(50ms);
    stopPLC();
    running_ = false;
    host.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, static_cast<void *>(debug_buffer));
    uint32_t tick = 0, size2 = 77;
    second = GetDebugData(&tick, &size2, &buffer);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(size2, 77u);  // a failed wait writes only the tick
}

}  // namespace
