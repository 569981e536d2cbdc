// The retain file store: CRC, file format, build hash, the choice of the file
// at start, the once-a-second save rule and the backup kept by every save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "retain_fixture.h"
#include "runtime/cell.h"
#include "runtime/retain_files.h"

using namespace retain_test;

namespace {

const Bytes kExampleFile = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7B, 0x30, 0x75, 0x86};

int check_crc_of(const Bytes &content, long skip = 0) {
    write_file("crc_probe", content);
    FILE *f = std::fopen("crc_probe", "rb");
    if (!f) return -1;
    std::fseek(f, skip, SEEK_SET);
    const int r = CheckFileCRC(f);
    std::fclose(f);
    return r;
}

TEST(Crc32, StandardCheckValueAndContinuation) {
    const char *digits = "123456789";
    EXPECT_EQ(GenerateCRC32Sum(digits, 9, 0), 0xCBF43926u);
    // Continuing over the rest gives the CRC of the whole, at any split.
    for (unsigned split = 0; split <= 9; ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(GenerateCRC32Sum(digits + split, 9 - split, GenerateCRC32Sum(digits, split, 0)), 0xCBF43926u);
    }
    EXPECT_EQ(GenerateCRC32Sum(digits, 0, 0), 0u);
}

TEST(Crc32, ExampleFileTrailerIsTheCrcOfItsBody) {
    EXPECT_EQ(GenerateCRC32Sum(kExampleFile.data(), 9, 0), 0x8675307Bu);
}

class RetainStore : public RetainFixture {};

TEST_F(RetainStore, ExampleFilePassesAndEveryChangedByteFails) {
    EXPECT_EQ(check_crc_of(kExampleFile), 1);
    for (size_t pos = 0; pos < kExampleFile.size(); ++pos) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << "byte " << pos << " xor " << int(flip));
            Bytes damaged = kExampleFile;
            damaged[pos] ^= flip;
            EXPECT_EQ(check_crc_of(damaged), 0);
        }
    }
    // A truncated or an extended file fails too.
    EXPECT_EQ(check_crc_of(Bytes(kExampleFile.begin(), kExampleFile.end() - 1)), 0);
    Bytes longer = kExampleFile;
    longer.push_back(0);
    EXPECT_EQ(check_crc_of(longer), 0);
}

TEST_F(RetainStore, CrcCheckCoversTheStreamFromItsPosition) {
    Bytes prefixed = {'x', 'y', 'z'};
    prefixed.insert(prefixed.end(), kExampleFile.begin(), kExampleFile.end());
    EXPECT_EQ(check_crc_of(prefixed, 3), 1);
    EXPECT_EQ(check_crc_of(prefixed, 0), 0);
}

// Reads that fail from a given offset on, as a bad sector past the readable
// part of a file makes them.
uint32_t unreadable_from = 0;
int32_t read_up_to_the_bad_sector(plat::file f, uint32_t offset, void *data, uint32_t n) {
    if (offset + n > unreadable_from) {
        if (offset >= unreadable_from) return -1;
        n = unreadable_from - offset;
    }
    return plat::file_read(f, offset, data, n);
}

TEST_F(RetainStore, ReadErrorEndsTheCrcCheckAsInvalid) {
    // The readable part of the file is a sound retain file, the rest cannot be
    // read. Taken for the end of the file, the read error would let the check
    // pass; the check must end and report the file invalid.
    plc::Cell<IEC_BOOL> flag{};
    plc::init(flag, IEC_BOOL{1}, true);
    dbgvardsc_t table[] = {{&flag, plc::kBOOL}};
    use_table(table);
    InitRetain();
    Bytes file = kExampleFile;
    file.insert(file.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    write_file(rb_file, file);
    unreadable_from = static_cast<uint32_t>(kExampleFile.size());
    plc::retain::files.read = read_up_to_the_bad_sector;
    const int valid = CheckRetainFile(rb_file);
    plc::retain::files = plc::retain::kPlatformFiles;
    EXPECT_EQ(valid, 0);
    EXPECT_FALSE(plc::retain::file_is_open());
    // Readable to its end, the same file is rightly found unsound by its CRC;
    // its readable part alone is sound.
    EXPECT_EQ(CheckRetainFile(rb_file), 0);
    write_file(rb_file, kExampleFile);
    EXPECT_EQ(CheckRetainFile(rb_file), 1);
    plc::retain::abandon_file();
}

TEST_F(RetainStore, SingleRetainedBoolWritesTheExampleFile) {
    plc::Cell<IEC_BOOL> flag{};
    plc::init(flag, IEC_BOOL{1}, true);
    dbgvardsc_t table[] = {{&flag, plc::kBOOL}};
    use_table(table);
    start();
    EXPECT_EQ(retain_info.retain_size, 1u);
    EXPECT_EQ(retain_info.header_offset, 8u);
    save();
    EXPECT_EQ(read_file(rb_file), kExampleFile);
    EXPECT_FALSE(plc::retain::file_is_open());
}

TEST_F(RetainStore, BuildHashFromPlcId) {
    plc::Cell<IEC_BOOL> flag{};
    plc::init(flag, IEC_BOOL{1}, true);
    dbgvardsc_t table[] = {{&flag, plc::kBOOL}};
    use_table(table);
    struct Case {
        const char *id;
        Bytes hash;
    };
    char odd[] = "0aFf1";
    char mixed[] = "zz12 7";
    char single[] = "7";
    char empty[] = "";
    char full[] = "00ff80A5";
    const Case cases[] = {
        // clang-format off
        {nullptr, {}},       {empty, {}},       {single, {}},
        {odd, {0x0A, 0xFF}}, {full, {0x00, 0xFF, 0x80, 0xA5}},
        // clang-format on
        // No digit in a pair reads as 0; a pair never reads into the next one.
        {mixed, {0x00, 0x12, 0x07}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        PLC_ID = const_cast<char *>(c.id);
        InitRetain();
        ASSERT_EQ(retain_info.hash_size, c.hash.size());
        EXPECT_EQ(Bytes(retain_info.hash, retain_info.hash + retain_info.hash_size), c.hash);
        EXPECT_EQ(retain_info.header_offset, 8 + c.hash.size());
        // The header CRC is the CRC of the header exactly as the file holds it.
        Bytes header = {1, 0, 0, 0, static_cast<uint8_t>(c.hash.size()), 0, 0, 0};
        header.insert(header.end(), c.hash.begin(), c.hash.end());
        EXPECT_EQ(retain_info.header_crc, GenerateCRC32Sum(header.data(), static_cast<unsigned>(header.size()), 0));
        // The file the store writes starts with that header.
        save();
        const Bytes file = read_file(rb_file);
        ASSERT_EQ(file.size(), header.size() + 1 + 4);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
        EXPECT_TRUE(sound(file));
        CleanupRetain();
    }
}

// A record of a few retained cells of different sizes, one cell that is not
// retained, and entries every walk skips or finds without a kind.
struct Record {
    plc::Cell<IEC_BOOL> flag{};
    plc::Cell<IEC_STRING> text{};
    plc::Cell<IEC_INT> scratch{};
    plc::Cell<IEC_TIME> stamp{};
    plc::Cell<IEC_DWORD> word{};

    void set_values(uint8_t f, const char *s, IEC_TIME t, IEC_DWORD w, bool retain) {
        plc::init(flag, f, retain);
        IEC_STRING str = plc::empty_string();
        str.len = static_cast<uint8_t>(std::strlen(s));
        std::memcpy(str.body, s, str.len);
        plc::init(text, str, retain);
        plc::init(scratch, IEC_INT{-7}, false);
        plc::init(stamp, t, retain);
        plc::init(word, w, retain);
    }
};

class RetainRecord : public RetainFixture {
protected:
    void SetUp() override {
        RetainFixture::SetUp();
        rec.set_values(1, "hello", {5, 6000000}, 0xA1B2C3D4u, true);
        use_table(table);
        PLC_ID = id;
    }
    // Writes a complete save of the given values and returns the file.
    Bytes save_values(uint8_t f, const char *s, IEC_TIME t, IEC_DWORD w) {
        rec.set_values(f, s, t, w, false);
        save();
        return read_file(rb_file);
    }
    // Sets the values and opens a save of them a second later, leaving the
    // writing of its values to the test; whether the file could be opened.
    bool begin_save(uint8_t f, const char *s, IEC_TIME t, IEC_DWORD w) {
        rec.set_values(f, s, t, w, false);
        fake_now.tv_sec += 2;
        InValidateRetainBuffer();
        return plc::retain::file_is_open();
    }
    void clobber() { rec.set_values(0, "", {0, 0}, 0, false); }
    std::string restored_text() const {
        const IEC_STRING s = plc::get(rec.text);
        return std::string(s.body, s.len);
    }
    // The STRING of a file of this record: 10 header bytes, the BOOL, then
    // the STRING's length byte and characters.
    static std::string text_in(const Bytes &file) {
        if (file.size() < 12 + 126) return "<short file>";
        return std::string(file.begin() + 12, file.begin() + 12 + std::min<uint8_t>(file[11], 126));
    }

    Record rec;
    dbgvardsc_t table[7] = {
        // clang-format off
        {&rec.flag, plc::kBOOL},  {&rec.text, plc::kSTRING}, {&rec.scratch, plc::kINT},
        {nullptr, plc::kEmptyEntry}, {&rec.stamp, plc::kTIME}, {nullptr, 61},
        // clang-format on
        {&rec.word, plc::kDWORD},
    };
    char id[5] = "C0DE";
};

TEST_F(RetainRecord, FileHoldsTheRetainedValuesInIndexOrderAtFullSize) {
    EXPECT_FALSE(start());  // no file yet
    ASSERT_EQ(retain_info.retain_size, 1u + 127u + 8u + 4u);
    save();
    const Bytes file = read_file(rb_file);
    ASSERT_EQ(file.size(), 12u + 2u + 140u);
    EXPECT_TRUE(sound(file));
    const Bytes head = {140, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0xDE};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
    size_t at = head.size();
    EXPECT_EQ(file[at], 1);
    at += 1;
    EXPECT_EQ(file[at], 5);  // the STRING's length byte, then all 126 characters
    EXPECT_EQ(std::string(file.begin() + at + 1, file.begin() + at + 6), "hello");
    EXPECT_EQ(std::count(file.begin() + at + 6, file.begin() + at + 127, 0), 121);
    at += 127;
    const Bytes stamp = {5, 0, 0, 0, 0x80, 0x8D, 0x5B, 0x00};
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), file.begin() + at));
    at += 8;
    const Bytes word = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_TRUE(std::equal(word.begin(), word.end(), file.begin() + at));
}

TEST_F(RetainRecord, RestoreBringsBackTheSavedValues) {
    start();
    save_values(1, "retained", {7, 8000000}, 42);
    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(plc::get(rec.flag), 1);
    EXPECT_EQ(plc::get(rec.text).len, 8);
    EXPECT_EQ(std::memcmp(plc::get(rec.text).body, "retained", 8), 0);
    EXPECT_EQ(plc::get(rec.stamp).tv_sec, 7);
    EXPECT_EQ(plc::get(rec.stamp).tv_nsec, 8000000);
    EXPECT_EQ(plc::get(rec.word), 42u);
    // clang-format off
    EXPECT_EQ(plc::get(rec.scratch), -7);  // not retained, not touched
    EXPECT_FALSE(plc::retain::file_is_open());     // the restore closed the file
    // clang-format on
}

TEST_F(RetainRecord, ChoiceOfTheFileAtStart) {
    start();
    const Bytes older = save_values(1, "older", {1, 0}, 1);
    const Bytes newer = save_values(0, "newer", {2, 0}, 2);
    ASSERT_TRUE(sound(older));
    ASSERT_TRUE(sound(newer));

    Bytes wrong_hash = newer;
    wrong_hash[9] ^= 0x01;
    // Re-seal it so that only the hash differs, not the CRC.
    const uint32_t crc = GenerateCRC32Sum(wrong_hash.data(), static_cast<unsigned>(wrong_hash.size() - 4), 0);
    std::memcpy(wrong_hash.data() + wrong_hash.size() - 4, &crc, 4);
    ASSERT_TRUE(sound(wrong_hash));
    Bytes other_hash_size = newer;
    other_hash_size[4] = 1;
    const uint32_t crc2 = GenerateCRC32Sum(other_hash_size.data(), static_cast<unsigned>(other_hash_size.size() - 4), 0);
    std::memcpy(other_hash_size.data() + other_hash_size.size() - 4, &crc2, 4);
    Bytes other_size_field = newer;
    other_size_field[0] = 3;
    const uint32_t crc3 =
        GenerateCRC32Sum(other_size_field.data(), static_cast<unsigned>(other_size_field.size() - 4), 0);
    std::memcpy(other_size_field.data() + other_size_field.size() - 4, &crc3, 4);
    Bytes torn = Bytes(newer.begin(), newer.begin() + 60);
    Bytes damaged = newer;
    damaged[30] ^= 0x40;

    struct Case {
        const char *what;
        const Bytes *main;  // null: no file
        const Bytes *backup;
        const char *expect;  // the STRING restored; null: defaults and the message
    };
    const Case cases[] = {
        {"main wins over backup", &newer, &older, "newer"},
        {"damaged main falls back", &damaged, &older, "older"},
        {"torn main falls back", &torn, &older, "older"},
        {"missing main falls back", nullptr, &older, "older"},
        {"other build's main falls back", &wrong_hash, &older, "older"},
        {"other hash size falls back", &other_hash_size, &older, "older"},
        {"retained size field not compared", &other_size_field, &older, "newer"},
        {"main only", &newer, nullptr, "newer"},
        {"both damaged", &damaged, &torn, nullptr},
        {"none", nullptr, nullptr, nullptr},
        {"other builds' main and backup", &kExampleFile, &wrong_hash, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(rb_file);
        std::remove(rb_file_bckp);
        if (c.main) write_file(rb_file, *c.main);
        if (c.backup) write_file(rb_file_bckp, *c.backup);
        clobber();
        const uint32_t logged = GetLogCount(1);
        const bool valid = start();
        EXPECT_EQ(valid, c.expect != nullptr);
        if (c.expect) {
            const IEC_STRING s = plc::get(rec.text);
            EXPECT_EQ(std::string(s.body, s.len), c.expect);
        } else {
            // Defaults stay, and the start says so at level 1.
            EXPECT_EQ(plc::get(rec.text).len, 0);
            ASSERT_EQ(GetLogCount(1), logged + 1);
            char text[64] = {};
            uint32_t tick, sec, nsec;
            EXPECT_EQ(GetLogMessage(1, logged, text, sizeof text, &tick, &sec, &nsec), 38u);
            EXPECT_EQ(std::memcmp(text, "RETAIN memory invalid - defaults used", 38), 0);
        }
        EXPECT_FALSE(plc::retain::file_is_open());
    }
}

TEST_F(RetainRecord, EverySaveKeepsThePreviousSaveAsTheBackup) {
    start();
    const Bytes first = save_values(1, "first", {1, 0}, 1);
    EXPECT_FALSE(file_exists(rb_file_bckp));
    const Bytes second = save_values(1, "second", {2, 0}, 2);
    EXPECT_EQ(read_file(rb_file_bckp), first);
    const Bytes third = save_values(1, "third", {3, 0}, 3);
    EXPECT_EQ(read_file(rb_file_bckp), second);
    EXPECT_EQ(read_file(rb_file), third);
    EXPECT_TRUE(sound(third));
}

TEST_F(RetainRecord, SaveInProgressLeavesTheBackupRestorable) {
    start();
    save_values(1, "first", {1, 0}, 1);
    save_values(1, "second", {2, 0}, 2);
    // A save that never reaches its end (a crash between the header and the
    // trailer): the main file fails its check, the backup has the last save.
    ASSERT_TRUE(begin_save(1, "third", {3, 0}, 3));
    Retain(0, 1, &rec.flag.value);
    plc::retain::abandon_file();
    EXPECT_FALSE(sound(read_file(rb_file)));

    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(restored_text(), "second");

    // Restored from the backup: the next save rewrites the damaged main file
    // and leaves the backup alone, so a crash during it still finds "second".
    ASSERT_TRUE(begin_save(1, "fourth", {4, 0}, 4));
    EXPECT_EQ(text_in(read_file(rb_file_bckp)), "second");
    plc::retain::abandon_file();
    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(restored_text(), "second");
}

TEST_F(RetainRecord, ASaveWhoseValuesComeOutOfOrderIsNeverRestored) {
    start();
    save_values(1, "first", {1, 0}, 1);
    // The TIME comes before the STRING: the file has its full length, but a
    // restore would read both from the wrong place.
    ASSERT_TRUE(begin_save(0, "second", {2, 0}, 2));
    Retain(0, 1, &rec.flag.value);
    Retain(128, 8, &rec.stamp.value);
    Retain(1, 127, &rec.text.value);
    Retain(136, 4, &rec.word.value);
    ValidateRetainBuffer();
    EXPECT_FALSE(sound(read_file(rb_file)));

    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(restored_text(), "first");
}

TEST_F(RetainRecord, FailedCreationKeepsThePreviousSave) {
    start();
    save_values(1, "first", {1, 0}, 1);
    save_values(1, "second", {2, 0}, 2);
    // The main name now names a directory: at the next start the main file
    // fails and the backup is restored; then the new main file cannot be
    // created.
    std::remove(rb_file);
    std::filesystem::create_directory(rb_file);
    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(restored_text(), "first");
    rec.set_values(1, "third", {3, 0}, 3, false);
    fake_now.tv_sec += 2;
    ::testing::internal::CaptureStderr();
    __publish_debug();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to create retain file : retain_buffer_file\n");
    EXPECT_FALSE(plc::retain::file_is_open());
    EXPECT_EQ(text_in(read_file(rb_file_bckp)), "first");
    clobber();
    EXPECT_TRUE(start());
    EXPECT_EQ(restored_text(), "first");
    std::filesystem::remove(rb_file);
}

TEST_F(RetainRecord, FailedRotationLeavesTheNewestSaveUntouched) {
    start();
    const Bytes first = save_values(1, "first", {1, 0}, 1);
    // The backup name is taken by a directory that cannot be removed or
    // replaced: the complete main file cannot move aside, so it is not
    // rewritten in place either.
    std::filesystem::create_directory(rb_file_bckp);
    write_file((std::string(rb_file_bckp) + "/keep").c_str(), {1});
    rec.set_values(1, "second", {2, 0}, 2, false);
    fake_now.tv_sec += 2;
    ::testing::internal::CaptureStderr();
    __publish_debug();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to create retain file : retain_buffer_file\n");
    EXPECT_EQ(read_file(rb_file), first);
    // Once the obstacle is gone the next save goes through.
    std::filesystem::remove_all(rb_file_bckp);
    const Bytes third = save_values(1, "third", {3, 0}, 3);
    EXPECT_EQ(read_file(rb_file_bckp), first);
    EXPECT_TRUE(sound(third));
}

// The platform's file calls, counted, with the call numbered fail_call (from
// 0) made to fail without doing anything.
struct CountedFiles {
    static inline long calls = 0;
    static inline long writes = 0;
    static inline long fail_call = -1;
    static bool go() { return calls++ != fail_call; }
    static plat::file open(const char *n, plat::file_mode m) { return go() ? plat::file_open(n, m) : nullptr; }
    static int32_t read(plat::file f, uint32_t o, void *d, uint32_t n) {
        return go() ? plat::file_read(f, o, d, n) : -1;
    }
    static int32_t write(plat::file f, const void *d, uint32_t n) {
        ++writes;
        return go() ? plat::file_write(f, d, n) : 0;
    }
    static bool sync(plat::file f) { return go() && plat::file_sync(f); }
    // A close that fails still releases the file, as it does on both targets.
    static bool close(plat::file f) { return plat::file_close(f) && go(); }
    static bool rename(const char *a, const char *b) { return go() && plat::file_rename(a, b); }
    static bool sync_directory(const char *n) { return go() && plat::directory_sync(n); }
    static constexpr plc::retain::FileCalls kTable = {open, read, write, sync, close, rename, sync_directory};
};

TEST_F(RetainRecord, AFailureAtAnyCallOfASaveKeepsTheNewestCompleteSave) {
    start();
    save_values(1, "first", {1, 0}, 1);
    save_values(1, "second", {2, 0}, 2);
    // How many calls the next save makes.
    plc::retain::files = CountedFiles::kTable;
    CountedFiles::calls = 0;
    CountedFiles::fail_call = -1;
    save_values(1, "third", {3, 0}, 3);
    const long calls_of_a_save = CountedFiles::calls;
    ASSERT_GE(calls_of_a_save, 6);  // rename, directory, open, write, sync, close, directory
    ::testing::internal::CaptureStderr();
    for (long n = 0; n < calls_of_a_save; ++n) {
        SCOPED_TRACE(::testing::Message() << "call " << n << " fails");
        plc::retain::files = plc::retain::kPlatformFiles;
        clobber();
        ASSERT_TRUE(start());
        save_values(1, "complete", {4, 0}, 4);
        plc::retain::files = CountedFiles::kTable;
        CountedFiles::calls = 0;
        CountedFiles::fail_call = n;
        const Bytes main = save_values(1, "failed", {5, 0}, 5);
        // Not counted complete; only a failed move aside leaves the complete
        // main file where it was, and still known to be complete.
        EXPECT_EQ(plc::retain::main_file_valid, n == 0);
        // The next start finds the complete save, whichever file holds it, or
        // the failed one where it reached the disk whole all the same.
        const bool whole = sound(main) && text_in(main) == "failed";
        plc::retain::files = plc::retain::kPlatformFiles;
        clobber();
        EXPECT_TRUE(start());
        EXPECT_EQ(restored_text(), whole ? "failed" : "complete");
    }
    ::testing::internal::GetCapturedStderr();
    plc::retain::files = plc::retain::kPlatformFiles;
}

TEST_F(RetainRecord, ASaveWritesThroughItsBufferInAFewCalls) {
    // Sixty STRINGs and a counter, 7.6 kB: a few writes through the store's
    // buffer, not one per value. The bound leaves the buffer's size free.
    struct Big {
        plc::Cell<IEC_UDINT> counter;
        plc::Cell<IEC_STRING> text[60];
    } big{};
    dbgvardsc_t big_table[61];
    big_table[0] = {&big.counter, plc::kUDINT};
    plc::init(big.counter, IEC_UDINT{7}, true);
    for (int i = 0; i < 60; ++i) {
        big_table[1 + i] = {&big.text[i], plc::kSTRING};
        plc::init(big.text[i], plc::empty_string(), true);
    }
    use_table(big_table);
    start();
    plc::retain::files = CountedFiles::kTable;
    CountedFiles::writes = 0;
    CountedFiles::fail_call = -1;
    save();
    plc::retain::files = plc::retain::kPlatformFiles;
    EXPECT_GE(CountedFiles::writes, 1);
    EXPECT_LE(CountedFiles::writes, 3);
    const Bytes file = read_file(rb_file);
    EXPECT_EQ(file.size(), 12u + retain_info.hash_size + 4 + 60 * 127);
    EXPECT_TRUE(sound(file));
}

TEST_F(RetainRecord, SaveAtMostOncePerSecondAndAlwaysAtTheStop) {
    start();
    struct Step {
        IEC_TIME now;
        int shutdown;
        int expect;
    };
    // Seconds and nanoseconds as the 1 ms clock gives them.
    const Step steps[] = {
        // clang-format off
        {{1000, 0}, 0, 1},          // first save after load: last save is zero
        {{1001, 0}, 0, 0},          // 1.000 s later: not yet
        {{1001, 1000000}, 0, 1},    // 1.001 s later: due
        // clang-format on
        {{1001, 500000000}, 0, 0},
        {{1002, 1000000}, 0, 0},    // exactly 1.000 s again
        {{1002, 999000000}, 0, 1},  // 1.998 s
        {{1003, 999000000}, 0, 0},
        {{1003, 999000000}, 1, 1},  // the stop saves right after a save
        {{1003, 999000000}, 1, 1},
        {{900, 0}, 0, 0},           // clock set back: no save...
        {{1004, 999000000}, 0, 0},  // ...until it passes the last save by more than 1 s
        {{1005, 0}, 0, 1},
        // clang-format off
        {{900, 0}, 1, 1},           // ...except at a stop
        // clang-format on
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.now.tv_sec << "." << s.now.tv_nsec << " stop " << s.shutdown);
        fake_now = s.now;
        PLC_shutdown = s.shutdown;
        EXPECT_EQ(RetainSaveNeeded(), s.expect);
        if (s.expect) {
            EXPECT_EQ(plc::retain::last_save.tv_sec, s.now.tv_sec);
        }
    }
}

TEST_F(RetainRecord, NoSaveWithinTheSecondButAtTheStop) {
    start();
    save_values(1, "first", {1, 0}, 1);
    // Within the same second further scans do not touch the file...
    rec.set_values(1, "second", {2, 0}, 2, false);
    __publish_debug();
    EXPECT_EQ(text_in(read_file(rb_file)), "first");
    // ...but the last scan of a stop saves.
    PLC_shutdown = 1;
    __publish_debug();
    EXPECT_EQ(text_in(read_file(rb_file)), "second");
}

TEST_F(RetainStore, NothingRetainedTouchesNoFile) {
    plc::Cell<IEC_BOOL> flag{};
    plc::init(flag, IEC_BOOL{1}, false);
    dbgvardsc_t table[] = {{&flag, plc::kBOOL}};
    use_table(table);
    write_file(rb_file_bckp, {1, 2, 3});
    const uint32_t logged = GetLogCount(1);
    __init_debug();
    EXPECT_EQ(GetLogCount(1), logged);  // valid: nothing to restore
    EXPECT_EQ(retain_info.retain_size, 0u);
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_FALSE(plc::retain::file_is_open());
    for (int i = 0; i < 3; ++i) {
        fake_now.tv_sec += 5;
        EXPECT_EQ(RetainSaveNeeded(), 0);
        __publish_debug();
    }
    PLC_shutdown = 1;
    __publish_debug();
    EXPECT_FALSE(file_exists(rb_file));
    EXPECT_EQ(read_file(rb_file_bckp), (Bytes{1, 2, 3}));
}

TEST_F(RetainStore, CleanupReleasesTheHashOnce) {
    char id[] = "ABCD";
    PLC_ID = id;
    InitRetain();
    EXPECT_NE(retain_info.hash, nullptr);
    CleanupRetain();
    EXPECT_EQ(retain_info.hash, nullptr);
    CleanupRetain();  // a stop without a new start releases nothing twice
    EXPECT_EQ(retain_info.hash, nullptr);
}

}  // namespace
