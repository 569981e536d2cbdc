// The log calls and the LOGGER pair as a host reaches them: by their plain
// names in the built module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module_loader.h"
#include "velmora_plc.h"

namespace {

TEST(LogDll, HostLogsAndReadsBackThroughTheExportedCalls) {
    ModuleLoader m{PLC_MODULE_PATH};
    ASSERT_TRUE(m.loaded());
    auto *log = m.get<decltype(&LogMessage)>("LogMessage");
    auto *count = m.get<decltype(&GetLogCount)>("GetLogCount");
    auto *get = m.get<decltype(&GetLogMessage)>("GetLogMessage");
    auto *reset = m.get<decltype(&ResetLogCount)>("ResetLogCount");
    auto *fb_init = m.get<void (*)(void *, IEC_BOOL)>("LOGGER_init__");
    auto *fb_body = m.get<void (*)(void *)>("LOGGER_body__");
    ASSERT_TRUE(log && count && get && reset && fb_init && fb_body);
    // The rings and cursors are the log's own.
    EXPECT_EQ(m.symbol("LogBuff"), nullptr);
    EXPECT_EQ(m.symbol("LogCursor"), nullptr);

    reset();
    ASSERT_EQ(log(3, "from the host", 13), 1);
    EXPECT_EQ(count(3), 1u);
    char buf[32] = {};
    uint32_t tick = 1, sec = 0, nsec = 1;
    EXPECT_EQ(get(3, 0, buf, sizeof buf, &tick, &sec, &nsec), 13u);
    EXPECT_EQ(std::string(buf), "from the host");
    EXPECT_EQ(tick, 0u);
    EXPECT_NE(sec, 0u);
    EXPECT_EQ(nsec % 1000000, 0u);

    // A LOGGER instance as raw memory: six cells, MESSAGE at offset 6 (its
    // length, then the characters), REQ at offset 4.
    alignas(4) unsigned char fb[148] = {};
    fb_init(fb, 0);
    fb[6] = 5;
    std::memcpy(fb + 7, "alarm", 5);
    fb[4] = 1;
    fb_body(fb);
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(get(2, 0, buf, sizeof buf, &tick, &sec, &nsec), 5u);
    EXPECT_EQ(std::string(buf, 5), "alarm");
    reset();
    EXPECT_EQ(count(2), 0u);
}

}  // namespace
