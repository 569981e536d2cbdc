// Retained memory on the application's own table, through the module's
// exported calls only, as a host sees it. The application initialises its
// program with retain FALSE, so nothing is retained until the program's
// initialiser is called with retain TRUE before the start; the start's own
// initialisation never clears a flag bit, so from then on every cell of the
// table is retained and the whole save and restore path runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "module_loader.h"
#include "scoped_temp_dir.h"
#include "velmora_plc.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Module {
    ModuleLoader lib{PLC_MODULE_PATH};
    decltype(&::startPLC) startPLC = lib.get<decltype(&::startPLC)>("startPLC");
    decltype(&::stopPLC) stopPLC = lib.get<decltype(&::stopPLC)>("stopPLC");
    decltype(&::PROGRAMZANDRIX_init__) program_init =
        lib.get<decltype(&::PROGRAMZANDRIX_init__)>("PROGRAMZANDRIX_init__");
    PROGRAMZANDRIX *instance = lib.get<PROGRAMZANDRIX *>("RES0__INSTANCE0");
    uint64_t *ticktime = lib.get<uint64_t *>("common_ticktime__");
    char **plc_id = lib.get<char **>("PLC_ID");
    decltype(&::RegisterDebugVariable) reg = lib.get<decltype(&::RegisterDebugVariable)>("RegisterDebugVariable");
    decltype(&::ResetDebugVariables) reset = lib.get<decltype(&::ResetDebugVariables)>("ResetDebugVariables");
    decltype(&::suspendDebug) suspend = lib.get<decltype(&::suspendDebug)>("suspendDebug");
    decltype(&::resumeDebug) resume = lib.get<decltype(&::resumeDebug)>("resumeDebug");
    decltype(&::GetDebugData) get_data = lib.get<decltype(&::GetDebugData)>("GetDebugData");
    decltype(&::FreeDebugData) free_data = lib.get<decltype(&::FreeDebugData)>("FreeDebugData");
    decltype(&::GetLogCount) log_count = lib.get<decltype(&::GetLogCount)>("GetLogCount");
    decltype(&::GetLogMessage) log_message = lib.get<decltype(&::GetLogMessage)>("GetLogMessage");
    decltype(&::GetRetainSize) retain_size = lib.get<decltype(&::GetRetainSize)>("GetRetainSize");
    decltype(&::GenerateCRC32Sum) crc = lib.get<decltype(&::GenerateCRC32Sum)>("GenerateCRC32Sum");

    bool complete() const {
        return lib.loaded() && startPLC && stopPLC && program_init && instance && ticktime && plc_id && reg &&
               reset && suspend && resume && get_data && free_data && log_count && log_message && retain_size && crc;
    }

    // Traces the given entries (forcing one of them, if asked) and returns the
    // snapshot of the first scan after the registration.
    Bytes trace(const std::vector<uint32_t> &indexes) {
        suspend(0);
        for (uint32_t idx : indexes) reg(idx, nullptr);
        resume();
        return next();
    }
    Bytes next() {
        uint32_t tick = 0, size = 0;
        void *buffer = nullptr;
        if (get_data(&tick, &size, &buffer) != 0) return {};
        const auto *p = static_cast<const uint8_t *>(buffer);
        Bytes out(p, p + size);
        free_data();
        return out;
    }
    // Switches tracing off and clears every mark, then stops.
    void stop() {
        suspend(1);
        reset();
        stopPLC();
    }
};

uint32_t u32(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(RetainOnTheApplicationTable, SavedAtTheStopRestoredAtTheStart) {
    test_support::ScopedTempDir dir("plc-retain-dll");
    ASSERT_TRUE(dir.ok());
    Module m;
    ASSERT_TRUE(m.complete());
    *m.ticktime = 2000000;  // 2 ms scans
    char id[] = "A1B2";
    *m.plc_id = id;

    {
        SCOPED_TRACE("nothing retained: no file is touched and nothing logged");
        const uint32_t logged = m.log_count(1);
        ASSERT_EQ(m.startPLC(0, nullptr), 0);
        EXPECT_EQ(m.retain_size(), 0u);
        EXPECT_EQ(m.trace({4}).size(), 4u);
        m.stop();
        EXPECT_EQ(m.log_count(1), logged);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }

    m.program_init(m.instance, 1);
    {
        SCOPED_TRACE("first start with every cell retained: no file yet");
        const uint32_t logged = m.log_count(1);
        ASSERT_EQ(m.startPLC(0, nullptr), 0);
        EXPECT_EQ(m.retain_size(), 302u);
        ASSERT_EQ(m.log_count(1), logged + 1);
        char text[64] = {};
        uint32_t tick, sec, nsec;
        EXPECT_EQ(m.log_message(1, logged, text, sizeof text, &tick, &sec, &nsec), 38u);
        EXPECT_STREQ(text, "RETAIN memory invalid - defaults used");

        // TMR1_PRESET (entry 57) := 5.25 s; IN_09 (entry 23) TRUE moves the
        // controller from state 0 through state 1 to state 2 (STATE 4).
        const IEC_TIME preset{5, 250000000};
        const IEC_BOOL one = 1;
        m.suspend(0);
        m.reg(57, const_cast<IEC_TIME *>(&preset));
        m.reg(23, const_cast<IEC_BOOL *>(&one));
        m.reg(4, nullptr);
        m.resume();
        bool moved = false;
        for (int i = 0; i < 500 && !moved; ++i) {
            const Bytes snap = m.next();
            ASSERT_EQ(snap.size(), 4u + 1u + 8u);
            moved = u32(snap, 0) == 4;
        }
        ASSERT_TRUE(moved);
        // Unforced again, the values stay: nothing in the program writes
        // them. The last scan of the stop saves them.
        m.stop();
    }

    const Bytes saved = read_file("retain_buffer_file");
    {
        SCOPED_TRACE("the file the stop wrote");
        ASSERT_EQ(saved.size(), 12u + 2u + 302u);
        const Bytes head = {0x2E, 0x01, 0, 0, 2, 0, 0, 0, 0xA1, 0xB2};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), saved.begin()));
        EXPECT_EQ(m.crc(saved.data(), static_cast<unsigned>(saved.size()), 0), 0x2144DF1Cu);
        // Values in index order at full size: MODE, INPUT_WORD, OUTPUT_WORD,
        // OUTPUT_REST, STATE at 10 + 11, ... TMR1_PRESET at 10 + 72.
        EXPECT_EQ(u32(saved, 10 + 11), 4u);
        EXPECT_EQ(u32(saved, 10 + 72), 5u);
        EXPECT_EQ(u32(saved, 10 + 76), 250000000u);
    }

    {
        SCOPED_TRACE("restart: the saved values come back over the initial ones");
        const uint32_t logged = m.log_count(1);
        ASSERT_EQ(m.startPLC(0, nullptr), 0);
        EXPECT_EQ(m.log_count(1), logged);
        const Bytes snap = m.trace({4, 57});
        ASSERT_EQ(snap.size(), 12u);
        EXPECT_EQ(u32(snap, 0), 4u);
        EXPECT_EQ(u32(snap, 4), 5u);
        EXPECT_EQ(u32(snap, 8), 250000000u);
        m.stop();
        // The restart's first save moved the restored file aside.
        const Bytes backup = read_file("retain_buffer_file.bak");
        ASSERT_EQ(backup.size(), saved.size());
        EXPECT_EQ(m.crc(backup.data(), static_cast<unsigned>(backup.size()), 0), 0x2144DF1Cu);
    }

    {
        SCOPED_TRACE("both files damaged: defaults, and the message");
        for (const char *name : {"retain_buffer_file", "retain_buffer_file.bak"}) {
            std::fstream f(name, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(100);
            f.put('\x5A');
        }
        const uint32_t logged = m.log_count(1);
        ASSERT_EQ(m.startPLC(0, nullptr), 0);
        EXPECT_EQ(m.log_count(1), logged + 1);
        const Bytes snap = m.trace({4, 57});
        ASSERT_EQ(snap.size(), 12u);
        EXPECT_EQ(u32(snap, 0), 1u);
        EXPECT_EQ(u32(snap, 4), 2u);
        EXPECT_EQ(u32(snap, 8), 0u);
        m.stop();
    }
    *m.plc_id = nullptr;
}

}  // namespace
