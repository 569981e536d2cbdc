// The host's log reader against a made-up log: a message that cannot be read
// yet (the newest one still being written hides every message of its level)
// is read at a later poll, and only a message that stays unreadable while a
// newer one can be read counts as lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/session/log_reader.h"

namespace {

constexpr uint8_t kLevel = 2;

// The made-up module's log at level 2: messages by index, some of them
// overwritten, and the newest perhaps still being written.
struct FakeLog {
    std::vector<std::string> messages;
    std::set<uint32_t> overwritten;
    bool newest_unfinished = false;
};
FakeLog fake;

uint32_t fake_count(uint8_t level) { return level == kLevel ? static_cast<uint32_t>(fake.messages.size()) : 0; }

uint32_t fake_message(uint8_t level, uint32_t index, char *buf, uint32_t max_size, uint32_t *tick, uint32_t *sec,
                      uint32_t *nsec) {
    // As in the module, a read walks back from the newest record: while that
    // one is unfinished nothing can be read.
    if (level != kLevel || index >= fake.messages.size() || fake.newest_unfinished || fake.overwritten.count(index))
        return 0;
    const std::string &text = fake.messages[index];
    const uint32_t n = std::min<uint32_t>(max_size, static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.begin() + n, buf);
    *tick = index;
    *sec = 1000;
    *nsec = index;
    return static_cast<uint32_t>(text.size());
}

class LogReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeLog{};
        module_.GetLogCount = fake_count;
        module_.GetLogMessage = fake_message;
    }

    std::vector<std::string> poll() {
        std::vector<std::string> texts;
        for (const host::LogEntry &e : reader_.poll()) texts.push_back(e.text);
        return texts;
    }

    host::Module module_;
    host::LogReader reader_{module_};
};

using Texts = std::vector<std::string>;

TEST_F(LogReaderTest, MessagesHiddenByAnUnfinishedNewestOneAreReadOnceItIsDone) {
    fake.messages = {"a", "b", "c"};
    fake.newest_unfinished = true;
    EXPECT_EQ(poll(), Texts{});
    EXPECT_EQ(poll(), Texts{});
    fake.newest_unfinished = false;
    fake.messages.push_back("d");
    EXPECT_EQ(poll(), (Texts{"a", "b", "c", "d"}));
    EXPECT_EQ(reader_.lost(), 0u);
    EXPECT_EQ(poll(), Texts{});
}

TEST_F(LogReaderTest, OverwrittenMessagesCountAsLostWhenTheyStayUnreadableWhileNewerOnesAreRead) {
    fake.messages = {"a", "b", "c", "d", "e"};
    fake.overwritten = {0, 1, 2};
    // The first poll cannot yet tell an overwritten message from one still
    // being written, and holds the rest back.
    EXPECT_EQ(poll(), Texts{});
    EXPECT_EQ(reader_.lost(), 0u);
    // The second finds the same message unreadable: the whole overwritten run
    // is skipped at once.
    EXPECT_EQ(poll(), (Texts{"d", "e"}));
    EXPECT_EQ(reader_.lost(), 3u);
    fake.messages.push_back("f");
    EXPECT_EQ(poll(), Texts{"f"});
    EXPECT_EQ(reader_.lost(), 3u);
}

TEST_F(LogReaderTest, OnceTheWritersHaveStoppedAnUnreadableMessageIsLostAtOnce) {
    // The read after the stop is the last one: nothing may stay held back.
    fake.messages = {"a", "b", "c"};
    fake.overwritten = {0};
    reader_.writers_stopped();
    EXPECT_EQ(poll(), (Texts{"b", "c"}));
    EXPECT_EQ(reader_.lost(), 1u);
}

TEST_F(LogReaderTest, AMessageReadableAtTheSecondTryIsNotLost) {
    fake.messages = {"a", "b", "c"};
    fake.overwritten = {1};  // as a writer that reserved it and has not finished
    EXPECT_EQ(poll(), Texts{"a"});
    fake.overwritten.clear();
    EXPECT_EQ(poll(), (Texts{"b", "c"}));
    EXPECT_EQ(reader_.lost(), 0u);
}

TEST_F(LogReaderTest, AnEmptyMessageIsReadNotLost) {
    fake.messages = {"", "b"};
    EXPECT_EQ(poll(), (Texts{"", "b"}));
    fake.messages.push_back("");
    EXPECT_EQ(poll(), Texts{""});
    EXPECT_EQ(reader_.lost(), 0u);
}

}  // namespace
