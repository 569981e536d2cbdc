// The built module as a host sees it: every exported name resolves from the
// module file, the names the module keeps private do not, and a host can start
// it, watch the scan counter advance and stop it through the exports alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module_loader.h"
#include "velmora_plc.h"

namespace {

const char *const kExported[] = {
    // kernel
    // clang-format off
    "startPLC", "stopPLC", "PLC_GetTime", "PLC_SetTimer", "ForceSaveRetainReq", "__init", "__run",
    "__cleanup", "PLC_timer_notify", "PlcLoop", "align_tick", "__tick", "__CURRENT_TIME", "PLC_ID",
    "PLC_timer", "PLC_thread", "PLC_shutdown", "debug_sem", "debug_wait_sem", "python_sem",
    "python_wait_sem", "__DEBUG",
    // host synchronisation
    "TryEnterDebugSection", "LeaveDebugSection", "InitiateDebugTransfer", "WaitDebugData",
    "suspendDebug", "resumeDebug", "TryLockPython", "LockPython", "UnLockPython",
    "WaitPythonCommands", "UnBlockPythonCommands", "AtomicCompareExchange",
    "AtomicCompareExchange64", "Atomic64CS",
    // log
    "LogMessage", "GetLogCount", "GetLogMessage", "ResetLogCount",
    // retain store
    "retain_info", "retain_buffer", "retain_crc", "rb_file", "rb_file_bckp", "InitRetain",
    "CheckRetainBuffer", "CheckRetainFile", "CheckFileCRC", "CheckFilehash", "Remind",
    "RetainSaveNeeded", "InValidateRetainBuffer", "Retain", "ValidateRetainBuffer", "CleanupRetain",
    // clang-format on
    "GenerateCRC32Sum",
    // debugger
    // clang-format off
    "debug_buffer", "UnpackVar", "__for_each_variable_do", "RegisterDebugVariable",
    "ResetDebugVariables", "ResetDebugVariablesIterator", "GetRetainSize", "GetRetainSizeIterator",
    "__init_debug", "__publish_debug", "__cleanup_debug", "__retrieve_debug", "GetDebugData",
    "FreeDebugData", "DebugIterator", "RetainIterator", "RemindIterator",
    // Python bridge
    "__init_py_ext", "__retrieve_py_ext", "__publish_py_ext", "__cleanup_py_ext", "__PythonEvalFB",
    "PythonIterator", "PYTHON_EVAL_init__", "PYTHON_EVAL_body__", "PYTHON_POLL_init__",
    "PYTHON_POLL_body__", "PYTHON_GEAR_init__", "PYTHON_GEAR_body__",
    // IEC library and application
    "LOGGER_init__", "LOGGER_body__", "common_ticktime__", "greatest_tick_count__", "TASK0",
    "RES0__INSTANCE0", "config_init__", "config_run__", "RES0_init__", "RES0_run__",
    "PROGRAMZANDRIX_init__", "PROGRAMZANDRIX_body__",
    // clang-format on
};

const char *const kPrivate[] = {
    // clang-format off
    "TON_init__", "TON_body__", "ADD__UINT__UINT", "EQ__BOOL__UINT", "AND__BOOL__BOOL",
    "MAX__REAL__REAL", "LE_TIME", "velmora_dll_init", "velmora_dll_destroy", "init_level",
    "__debug_tick", "LogCursor", "LogBuff", "dbgvardsc", "buffer_cursor", "buffer_state",
    "retain_offset", "last_save", "crc32_table", "calibration_count", "PythonState", "EvalFBs",
    // clang-format on
    // C++ names must never leak from the module either.
    "_ZN4plat4waitEPvj",
};

class ModuleAbi : public ::testing::Test {
protected:
    ModuleLoader module{PLC_MODULE_PATH};
};

TEST_F(ModuleAbi, EveryExportedNameResolves) {
    ASSERT_TRUE(module.loaded()) << PLC_MODULE_PATH;
    for (const char *name : kExported) EXPECT_NE(module.symbol(name), nullptr) << name;
}

TEST_F(ModuleAbi, PrivateNamesStayPrivate) {
    ASSERT_TRUE(module.loaded());
    for (const char *name : kPrivate) EXPECT_EQ(module.symbol(name), nullptr) << name;
}

TEST_F(ModuleAbi, HostStartsWatchesAndStopsTheModule) {
    ASSERT_TRUE(module.loaded());
    auto start = module.get<int (*)(int, char **)>("startPLC");
    auto stop = module.get<void (*)()>("stopPLC");
    // The scan thread writes these while the host reads them, so the host
    // reads them with atomic loads.
    auto *tick_cell = module.get<uint32_t *>("__tick");
    auto *period = module.get<uint64_t *>("common_ticktime__");
    auto *shutdown = module.get<int32_t *>("PLC_shutdown");
    auto tick = [&] { return std::atomic_ref<uint32_t>(*tick_cell).load(); };
    ASSERT_TRUE(start && stop && tick_cell && period && shutdown);
    EXPECT_EQ(*period, 50000000u);  // the module's base period at load
    *period = 2000000;
    const uint32_t before = tick();
    ASSERT_EQ(start(0, nullptr), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tick() - before < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(tick() - before, 3u);
    stop();
    EXPECT_EQ(*shutdown, 1);
}

}  // namespace
