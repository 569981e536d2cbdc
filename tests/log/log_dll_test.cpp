// The log calls and the LOGGER pair as a host reaches them: by their plain
// names in the built module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "velmora_plc.h"

namespace {

class Module {
public:
    Module() {
#ifdef _WIN32
        handle_ = LoadLibraryA(PLC_MODULE_NAME);
#else
        handle_ = dlopen(PLC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Module() {
#ifdef _WIN32
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_) dlclose(handle_);
#endif
    }
    bool loaded() const { return handle_ != nullptr; }
    template <class F>
    F *get(const char *name) const {
#ifdef _WIN32
        return reinterpret_cast<F *>(
            reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
#else
        return reinterpret_cast<F *>(dlsym(handle_, name));
#endif
    }

private:
    void *handle_ = nullptr;
};

TEST(LogDll, HostLogsAndReadsBackThroughTheExportedCalls) {
    Module m;
    ASSERT_TRUE(m.loaded());
    auto *log = m.get<decltype(LogMessage)>("LogMessage");
    auto *count = m.get<decltype(GetLogCount)>("GetLogCount");
    auto *get = m.get<decltype(GetLogMessage)>("GetLogMessage");
    auto *reset = m.get<decltype(ResetLogCount)>("ResetLogCount");
    auto *fb_init = m.get<void(void *, IEC_BOOL)>("LOGGER_init__");
    auto *fb_body = m.get<void(void *)>("LOGGER_body__");
    ASSERT_TRUE(log && count && get && reset && fb_init && fb_body);
    // The rings and cursors are the log's own.
    EXPECT_EQ(m.get<void>("LogBuff"), nullptr);
    EXPECT_EQ(m.get<void>("LogCursor"), nullptr);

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
