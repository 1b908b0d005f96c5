// Rotation by size: old copies kept and numbered, nothing lost between
// processes rotating the same file at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "LxLog.h"
#include "LxLogTesting.h"

namespace {

// Small size limits set on the handle make the log rotate after a few lines, and the tests then
// look at the files left behind: the plain path is the current file, ".1" the newest copy, and
// higher numbers are older. One test has a single writer and checks which copies remain and that
// they join up; the other has four processes on one path and adds up the lines of all files.
std::string Numbered(const std::string& path, int n) { return path + "." + std::to_string(n); }

TEST(LogRotationTest, KeepsTheNewestCopiesAndDropsTheOldest) {
    TempDir dir;
    const std::string path = dir.path() + "/rotating.log";
    void* log = LxccCreateDbgLog("Rot", path.c_str(), 6);
    ASSERT_NE(log, nullptr);
    LxccSetDbgLogRotationForTesting(log, 1000, 2);
    // Each line is ~100 bytes, so a file holds 10 lines; 45 lines rotate 4 times.
    const std::string pad(40, 'r');
    for (int i = 0; i < 45; ++i) LxccWriteDbgLog(log, 6, "%s %02d %s", "line", i, pad.c_str());
    LxccReleaseDbgLog(log);

    EXPECT_TRUE(FileExists(Numbered(path, 1)));
    EXPECT_TRUE(FileExists(Numbered(path, 2)));
    EXPECT_FALSE(FileExists(Numbered(path, 3)));
    const auto current = ReadLines(path);
    const auto newest = ReadLines(Numbered(path, 1));
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(newest.empty());
    EXPECT_NE(current.back().find("line 44"), std::string::npos);
    // ".1" holds the lines just before those of the current file.
    const size_t firstCurrent = current.front().find("line ");
    const int first = std::stoi(current.front().substr(firstCurrent + 5, 2));
    EXPECT_NE(newest.back().find("line " + std::to_string(first - 1)), std::string::npos);
}

TEST(LogRotationTest, ProcessesRotatingTogetherLoseNoLine) {
    TempDir dir;
    const std::string path = dir.path() + "/shared.log";
    constexpr int kProcesses = 4;
    constexpr int kLines = 300;
    constexpr int kKept = 1000;  // enough that no copy is dropped
    std::vector<lxtest::ForkedChild> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.emplace_back([&, p] {
            void* log = LxccCreateDbgLog("Rot", path.c_str(), 6);
            if (!log) return 1;
            // The limit is set through a handle and each process has its own, so every child sets
            // it before its first line.
            LxccSetDbgLogRotationForTesting(log, 4096, kKept);
            for (int i = 0; i < kLines; ++i)
                LxccWriteDbgLog(log, 6, "%s p%d i%d", "rotating", p, i);
            LxccReleaseDbgLog(log);
            return 0;
        });
    }
    for (lxtest::ForkedChild& child : children) ASSERT_TRUE(lxtest::ExitedCleanly(child.Wait()));

    size_t total = ReadLines(path).size();
    int copies = 0;
    // Counting stops at the first missing number, so a gap in the numbering shows as a total below
    // 1200.
    for (int n = 1; FileExists(Numbered(path, n)); ++n, ++copies) {
        total += ReadLines(Numbered(path, n)).size();
    }
    EXPECT_GT(copies, 5);
    EXPECT_EQ(total, static_cast<size_t>(kProcesses * kLines));
}

}  // namespace
