// Lines written at once from many threads and many processes stay whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "LxLog.h"

namespace {

constexpr int kWriters = 6;
constexpr int kLinesEach = 400;
// Long lines make a torn write far more likely to show.
const std::string kPayload(2000, 'p');

// Runs in threads and in child processes alike. Level 6 equals the level the handles are created
// with, so no line is filtered out.
void WriteLines(void* log, int writer) {
    for (int i = 0; i < kLinesEach; ++i) {
        LxccWriteDbgLog(log, 6, "%s writer=%d line=%d %s", "Concurrency", writer, i,
                        kPayload.c_str());
    }
}

// Every line is whole, and each writer's lines all arrived, in order.
void ExpectAllLinesWhole(const std::vector<std::string>& lines) {
    // 6 writers with 400 lines make 2400. A failed ASSERT leaves only this function, so the tests
    // call it last.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
    // The pattern ends with a space because the format puts one between the line number and the
    // payload, which is cut off before matching.
    const std::regex shape(LinePrefixPattern("INFO", "Conc") +
                           "Concurrency writer=(\\d+) line=(\\d+) $");
    std::map<int, int> nextLine;
    for (const std::string& line : lines) {
        // The payload is compared directly: a regex over it would recurse deeply.
        ASSERT_GT(line.size(), kPayload.size());
        // The size check above keeps this subtraction from wrapping around.
        const std::string head = line.substr(0, line.size() - kPayload.size());
        ASSERT_EQ(line.substr(head.size()), kPayload) << head;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(head, m, shape)) << head;
        const int writer = std::stoi(m[1]);
        // A writer's entry starts at 0 and goes up by one per line, so a lost, repeated or swapped
        // line fails here, while lines of different writers may interleave freely.
        ASSERT_EQ(std::stoi(m[2]), nextLine[writer]++);
    }
    EXPECT_EQ(nextLine.size(), static_cast<size_t>(kWriters));
}

TEST(LogConcurrencyTest, ThreadsSharingOneHandle) {
    TempDir dir;
    const std::string path = dir.path() + "/threads.log";
    void* log = LxccCreateDbgLog("Conc", path.c_str(), 6);
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back(WriteLines, log, w);
    for (auto& t : threads) t.join();
    // Released only after the joins, because the threads share the handle, and before reading, so
    // that queued lines have reached the file.
    LxccReleaseDbgLog(log);
    ExpectAllLinesWhole(ReadLines(path));
}

TEST(LogConcurrencyTest, ProcessesEachWithTheirOwnHandle) {
    TempDir dir;
    const std::string path = dir.path() + "/processes.log";
    std::vector<lxtest::ForkedChild> children;
    for (int w = 0; w < kWriters; ++w) {
        children.emplace_back([&, w] {
            void* log = LxccCreateDbgLog("Conc", path.c_str(), 6);
            // An assertion failing in a child would not be counted by the parent's test run, so
            // the exit code carries the failure.
            if (!log) return 1;
            WriteLines(log, w);
            LxccReleaseDbgLog(log);
            return 0;
        });
    }
    for (lxtest::ForkedChild& child : children) {
        const std::optional<int> status = child.Wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(lxtest::ExitedCleanly(status));
    }
    ExpectAllLinesWhole(ReadLines(path));
}

}  // namespace
