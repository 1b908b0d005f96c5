// Level filtering, the line layout and the null-handle contract.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "LogTestSupport.h"
#include "LxLog.h"

namespace {

class LogFilterTest : public ::testing::Test {
protected:
    // The fixture makes only the temporary folder. The folders below it do not exist yet, so
    // creating a log here also has to create them.
    std::string LogPath() const { return dir_.path() + "/var/log/Lumorandix/LxccCore/Test.log"; }
    TempDir dir_;
};

TEST_F(LogFilterTest, WritesOnlyLevelsUpToTheHandlesLevel) {
    // A line is written when its level lies between 0 and the handle's level: handle 6 takes 3 and
    // 6 but not 7. Level 0 still lets level 0 lines through, so it does not mean "off". Levels 8
    // and -1 lie outside the range and are dropped even by a handle at 7.
    struct Case {
        int handleLevel;
        int lineLevel;
        bool written;
    } const cases[] = {
        {6, 3, true},  {6, 6, true}, {6, 7, false}, {0, 0, true},
        {0, 1, false}, {7, 7, true}, {7, 8, false}, {7, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << c.handleLevel << " line " << c.lineLevel);
        // A new folder per case, so that the line count at the end belongs to this case alone.
        TempDir dir;
        const std::string path = dir.path() + "/filter.log";
        void* log = LxccCreateDbgLog("Filter", path.c_str(), c.handleLevel);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(LxccIsEnableLog(log, c.lineLevel) != 0, c.written);
        int result = LxccWriteDbgLog(log, c.lineLevel, "%s line", "test");
        EXPECT_EQ(result > 0, c.written);
        LxccReleaseDbgLog(log);
        // Read after the release, when nothing is queued any more. A missing file would also count
        // as 0 lines.
        EXPECT_EQ(ReadLines(path).size(), c.written ? 1u : 0u);
    }
}

TEST_F(LogFilterTest, LevelChangesTakeEffectAndBadLevelsAreRefused) {
    void* log = LxccCreateDbgLog("Filter", LogPath().c_str(), 3);
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(LxccIsEnableLog(log, 7));
    EXPECT_EQ(LxccSetDbgLogLevel(log, 7), 0);
    EXPECT_TRUE(LxccIsEnableLog(log, 7));
    // The valid levels are 0 to 7, so 8 and -1 are the nearest values on either side.
    EXPECT_EQ(LxccSetDbgLogLevel(log, 8), -1);
    EXPECT_EQ(LxccSetDbgLogLevel(log, -1), -1);
    EXPECT_TRUE(LxccIsEnableLog(log, 7));  // unchanged by the refused calls
    EXPECT_EQ(LxccSetDbgLogLevel(log, 4), 0);
    EXPECT_FALSE(LxccIsEnableLog(log, 5));
    LxccReleaseDbgLog(log);
}

TEST_F(LogFilterTest, LineCarriesTimePidTidLevelAndModuleAndCreatesFolders) {
    void* log = LxccCreateDbgLog("LxFeedBack", LogPath().c_str(), 7);
    ASSERT_NE(log, nullptr);
    // One format ends with a newline and the next does not; both must take up exactly one line.
    LxccWriteDbgLog(log, 4, "%s value %d\n", "Writer", 42);
    LxccWriteDbgLog(log, 7, "%s second", "Writer");
    LxccReleaseDbgLog(log);

    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);  // the format's own newline is not doubled
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(LinePattern("WARN", "LxFeedBack"))))
        << lines[0];
    // The pattern only asks for digits, so the process id is checked against the real one here.
    EXPECT_NE(lines[0].find("[" + std::to_string(getpid()) + ":"), std::string::npos);
    EXPECT_NE(lines[0].find(": Writer value 42"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(LinePattern("DEBUG", "LxFeedBack"))));
}

TEST_F(LogFilterTest, OverlongMessageIsCutWithinOneLine) {
    void* log = LxccCreateDbgLog("Long", LogPath().c_str(), 6);
    ASSERT_NE(log, nullptr);
    const std::string huge(200 * 1024, 'x');
    // The message is 200 KiB, yet a cut line still counts as written and returns a positive
    // result.
    EXPECT_GT(LxccWriteDbgLog(log, 6, "%s", huge.c_str()), 0);
    LxccReleaseDbgLog(log);

    const auto lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    // ReadLines drops the newline, hence the + 1. The limit of 65536 bytes covers the whole line
    // with its prefix, the "..." mark and the newline, leaving 65535 characters here.
    EXPECT_EQ(lines[0].size() + 1, 64u * 1024);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "...");
}

TEST_F(LogFilterTest, NullHandleIsAcceptedEverywhere) {
    // Level 0 is used because even a handle at the lowest level accepts it, so the 0 results come
    // from the null handle and not from filtering.
    EXPECT_EQ(LxccIsEnableLog(nullptr, 0), 0);
    EXPECT_EQ(LxccWriteDbgLog(nullptr, 0, "%s Out...", "LxPluginFinalize"), 0);
    EXPECT_EQ(LxccSetDbgLogLevel(nullptr, 6), -1);
    LxccReleaseDbgLog(nullptr);
}

TEST_F(LogFilterTest, CreationFailsWithoutAUsablePath) {
    EXPECT_EQ(LxccCreateDbgLog("M", nullptr, 6), nullptr);
    EXPECT_EQ(LxccCreateDbgLog("M", "", 6), nullptr);
    // A regular file where a folder is needed.
    const std::string blocker = dir_.path() + "/file";
    // Creating a log is used here simply to put a regular file at that path.
    void* first = LxccCreateDbgLog("M", blocker.c_str(), 6);
    ASSERT_NE(first, nullptr);
    LxccReleaseDbgLog(first);
    // "file" would have to be a folder for this path to exist, so creation gives null.
    EXPECT_EQ(LxccCreateDbgLog("M", (blocker + "/under.log").c_str(), 6), nullptr);
}

}  // namespace
