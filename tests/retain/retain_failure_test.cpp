// The retain store when the disk lets it down: a retain file cut short at any
// byte, a main file that cannot be created, and a disk that fills up in the
// middle of a save. In each case the scans go on, nothing that is not a whole
// save is restored, and the previous save survives for the next start.
//
// The saves are the module's own: the program runs under startPLC with every
// cell retained and every variable forced to one generation (see
// retain_image.h), and its stop writes the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

#include "child_process.h"
#include "retain_image.h"
#include "runtime/retain.h"
#include "scoped_temp_dir.h"

namespace {

using namespace reliability;
using Clock = std::chrono::steady_clock;

constexpr char kFullDiskChildFlag[] = "--retain-full-disk-child";

bool wait_for_scans(uint32_t scans, std::chrono::seconds limit) {
    const uint32_t start = plc::relaxed_load(__tick);
    const auto deadline = Clock::now() + limit;
    while (plc::relaxed_load(__tick) - start < scans) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The store asks its clock whether a save is due after the program has run
// in that scan. Forcing the generation at that moment (the loop indices of the
// program are written even when forced) makes every save hold exactly it.
uint32_t generation_to_save = 0;
void generation_clock(IEC_TIME *now) {
    force_generation(generation_to_save);
    PLC_GetTime(now);
}

// Runs the module with every variable forced to generation g until a few
// scans have passed, then stops it; the first scan and the stop's last scan
// save.
bool run_module_with_generation(uint32_t g, uint32_t scans) {
    PLC_ID = nullptr;
    ResetDebugVariables();
    PROGRAMZANDRIX_init__(&RES0__INSTANCE0, 1);
    generation_to_save = g;
    plc::retain::clock = generation_clock;
    // A first save at the first scan, whatever the previous runs saved.
    plc::retain::last_save = {0, 0};
    common_ticktime__ = 1000000;
    if (startPLC(0, nullptr) != 0) return false;
    const bool scanned = wait_for_scans(scans, std::chrono::seconds(30));
    stopPLC();
    plc::retain::clock = PLC_GetTime;
    ResetDebugVariables();
    return scanned;
}

// A retain file of generation g as the module writes it.
Bytes module_save_of(uint32_t g) {
    std::remove(kMainFile);
    std::remove(kBackupFile);
    if (!run_module_with_generation(g, 3)) return {};
    const Bytes f = read_file(kMainFile);
    std::remove(kMainFile);
    std::remove(kBackupFile);
    return f;
}

class RetainFailure : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    void TearDown() override {
        ResetDebugVariables();
        common_ticktime__ = 50000000;
    }
    test_support::ScopedTempDir dir_{"plc-retain-failure"};
};

TEST_F(RetainFailure, FileCutShortAtAnyByteIsNeverRestored) {
    const Bytes seven = module_save_of(7);
    const Bytes nine = module_save_of(9);
    // The module's save is exactly the documented file of that generation.
    ASSERT_EQ(seven, retain_file_of(7));
    ASSERT_EQ(nine, retain_file_of(9));
    const Bytes initial = initial_values();

    for (size_t length = 0; length < seven.size(); ++length) {
        SCOPED_TRACE("main file cut to " + std::to_string(length) + " bytes");
        write_file(kMainFile, Bytes(seven.begin(), seven.begin() + static_cast<std::ptrdiff_t>(length)));
        std::remove(kBackupFile);
        Restore alone = restore_now();
        ASSERT_TRUE(alone.reported_invalid);
        ASSERT_EQ(alone.values, initial);

        // With a whole backup beside it, the backup comes back.
        write_file(kBackupFile, nine);
        Restore with_backup = restore_now();
        ASSERT_FALSE(with_backup.reported_invalid);
        ASSERT_EQ(with_backup.values, generation_values(9));
    }
    // The whole file is restored, over the backup.
    write_file(kMainFile, seven);
    EXPECT_EQ(restore_now().values, generation_values(7));
}

TEST_F(RetainFailure, MainFileThatCannotBeCreatedKeepsTheScanAndTheBackup) {
    const Bytes seven = module_save_of(7);
    ASSERT_EQ(seven, retain_file_of(7));
    write_file(kBackupFile, seven);
    // The main file's name is taken by a directory: no process, not even one
    // with every privilege, can create the file.
    ASSERT_TRUE(std::filesystem::create_directory(kMainFile));

    ::testing::internal::CaptureStderr();
    const bool scanned = run_module_with_generation(8, 20);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(scanned) << "the scans stopped while saves failed";
    EXPECT_NE(err.find("Failed to create retain file : retain_buffer_file\n"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(kMainFile));
    EXPECT_EQ(read_file(kBackupFile), seven) << "the previous save did not survive";
    // The next start restores the save from before the failures.
    std::filesystem::remove(kMainFile);
    EXPECT_EQ(restore_now().values, generation_values(7));
}

#if !defined(_WIN32)

// The child of the full-disk case: the module runs with a file size limit of
// a hundred bytes, so every save creates its file and then fails to write it.
int run_full_disk_child(const char *dir) {
    std::filesystem::current_path(dir);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    return run_module_with_generation(8, 30) ? 0 : 5;
}

TEST_F(RetainFailure, DiskFullDuringSavesKeepsTheScanAndThePreviousSave) {
    const Bytes seven = module_save_of(7);
    ASSERT_EQ(seven, retain_file_of(7));
    write_file(kMainFile, seven);

    test_support::ChildProcess child;
    ASSERT_TRUE(child.start(test_support::self_executable(), {kFullDiskChildFlag, dir_.path().string()}));
    int code = -1;
    ASSERT_TRUE(child.wait(60000, &code));
    ASSERT_EQ(code, 0) << "the module did not keep scanning while its saves failed";

    // The first save moved the complete file aside; every save after it
    // failed, and none of them was taken for a complete one.
    const FileVerdict main = judge(kMainFile);
    EXPECT_TRUE(main.present);
    EXPECT_FALSE(main.sound);
    EXPECT_LE(main.size, 100u);
    EXPECT_EQ(read_file(kBackupFile), seven);
    EXPECT_EQ(restore_now().values, generation_values(7));
}

#else

TEST_F(RetainFailure, DiskFullDuringSavesKeepsTheScanAndThePreviousSave) {
    GTEST_SKIP() << "Windows has no per-process file size limit to fill the disk with; the uncreatable main "
                    "file covers the failing save there";
}

#endif

}  // namespace

// The same program is the test and, started with the child flag, the child.
int main(int argc, char **argv) {
#if !defined(_WIN32)
    if (argc == 3 && std::string(argv[1]) == kFullDiskChildFlag) return run_full_disk_child(argv[2]);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
