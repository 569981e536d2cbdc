// Shared set-up of the retain store tests: a fresh working directory, a small
// descriptor table of the test's own, the store's clock under the test's
// control, and the debug semaphores, so that the module's own start
// (__init_debug) and publication (__publish_debug) run on the test thread
// without a scan thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debugger/descriptor.h"
#include "platform/platform.h"
#include "runtime/retain.h"
#include "scoped_temp_dir.h"

namespace retain_test {

using Bytes = std::vector<uint8_t>;

inline IEC_TIME fake_now{1000, 0};
inline void fake_clock(IEC_TIME *now) { *now = fake_now; }

inline Bytes read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_file(const char *name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline bool file_exists(const char *name) { return std::ifstream(name).good(); }

// A file is sound when the CRC-32 over all its bytes, trailer included, is
// the CRC's residue.
inline bool sound(const Bytes &file) {
    return file.size() >= 4 && GenerateCRC32Sum(file.data(), static_cast<unsigned>(file.size()), 0) == 0x2144DF1Cu;
}

class RetainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        saved_table_ = plc::debugger::table;
        saved_size_ = plc::debugger::table_size;
        plc::retain::clock = fake_clock;
        plc::retain::last_save = {0, 0};
        fake_now = {1000, 0};
        PLC_ID = nullptr;
        debug_sem = plat::semaphore_create(1, 1);
        debug_wait_sem = plat::semaphore_create(0, 1);
        ASSERT_NE(debug_sem, nullptr);
        ASSERT_NE(debug_wait_sem, nullptr);
    }
    void TearDown() override {
        plc::retain::abandon_file();
        CleanupRetain();
        plc::debugger::table = saved_table_;
        plc::debugger::table_size = saved_size_;
        plc::retain::clock = PLC_GetTime;
        PLC_ID = nullptr;
        PLC_shutdown = 0;
        plat::close(debug_sem);
        plat::close(debug_wait_sem);
        debug_sem = debug_wait_sem = nullptr;
    }

    template <size_t N>
    void use_table(dbgvardsc_t (&t)[N]) {
        plc::debugger::table = t;
        plc::debugger::table_size = N;
    }

    // One scan's publication two seconds after the previous one, so that a
    // save is due.
    void save() {
        fake_now.tv_sec += 2;
        __publish_debug();
    }

    // The start of the debugger: builds the store's header, checks the files
    // and restores. Returns true when the store was valid (nothing logged).
    bool start() {
        const uint32_t before = GetLogCount(1);
        __init_debug();
        return GetLogCount(1) == before;
    }

    test_support::ScopedTempDir dir_{"plc-retain"};

private:
    const dbgvardsc_t *saved_table_ = nullptr;
    uint32_t saved_size_ = 0;
};

}  // namespace retain_test
