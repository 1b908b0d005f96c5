// Lines written at once from many threads and many processes stay whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "LxLog.h"

namespace {

// Six writers number their lines and write them to one log file, as threads sharing a handle or as
// processes with a handle each; the file is read back when all are done and the handles are
// released. WriteLines and ExpectAllLinesWhole belong together: the format of the one is the
// pattern of the other, so they change together. The test with varying lengths has its own format
// and check, and adds a thread that flushes throughout.
constexpr int kWriters = 6;
constexpr int kLinesEach = 400;
// Long lines make a torn write far more likely to show.
const std::string kPayload(2000, 'p');

void WriteLines(void* log, int writer) {
    for (int i = 0; i < kLinesEach; ++i) {
        LxccWriteDbgLog(log, 6, "%s writer=%d line=%d %s", "Concurrency", writer, i,
                        kPayload.c_str());
    }
}

// Every line is whole, and each writer's lines all arrived, in order.
void ExpectAllLinesWhole(const std::vector<std::string>& lines) {
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
    // The module and level are given without a group, so the writer is group 1 and the line number
    // group 2. The space before $ is the one the format puts before the payload.
    const std::regex shape(LinePrefixPattern("INFO", "Conc") +
                           "Concurrency writer=(\\d+) line=(\\d+) $");
    std::map<int, int> nextLine;
    for (const std::string& line : lines) {
        // The payload is compared directly: a regex over it would recurse deeply.
        ASSERT_GT(line.size(), kPayload.size());
        const std::string head = line.substr(0, line.size() - kPayload.size());
        ASSERT_EQ(line.substr(head.size()), kPayload) << head;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(head, m, shape)) << head;
        const int writer = std::stoi(m[1]);
        // A new map entry starts at 0, so a writer's first line must be 0 and each later one
        // exactly one higher; a lost, doubled or overtaken line fails here.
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
    // The threads use the handle until they are joined, and an info line may still be queued when
    // its call returns, so the order is join, release, read.
    for (auto& t : threads) t.join();
    LxccReleaseDbgLog(log);
    ExpectAllLinesWhole(ReadLines(path));
}

// Lines of every length make the ring's end fall at every place in a line,
// header or padding; error lines and flushes from other threads meanwhile
// must see their lines in the file, whatever the others are claiming.
TEST(LogConcurrencyTest, ThreadsWithLinesOfEveryLengthAndFlushes) {
    TempDir dir;
    const std::string path = dir.path() + "/lengths.log";
    void* log = LxccCreateDbgLog("Len", path.c_str(), 6);
    ASSERT_NE(log, nullptr);
    // Reads through a stream of its own, so a line still held in the log's memory counts as
    // missing.
    auto fileHas = [&](const std::string& text) {
        std::ifstream in(path);
        const std::string all((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        return all.find(text) != std::string::npos;
    };
    std::atomic<bool> writing{true};
    std::atomic<int> errorsMissing{0};
    std::thread flusher([&] {
        while (writing.load()) LxccFlushDbgLog(log);
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kLinesEach; ++i) {
                // 7919 and 5000 share no factor, so the 400 lengths of one writer all differ:
                // writer 0 gets 0, 2919, 838 and so on.
                const std::string payload((i * 7919 + w * 131) % 5000, static_cast<char>('a' + w));
                // Indexes 99, 199, 299 and 399 become error lines. Their text holds the index
                // twice, as in "w0 error 99 99|", hence the optional group in the pattern below.
                if (i % 100 == 99) {
                    const std::string mark =
                        "w" + std::to_string(w) + " error " + std::to_string(i);
                    LxccWriteDbgLog(log, 3, "%s %d|%s", mark.c_str(), i, payload.c_str());
                    if (!fileHas(mark)) errorsMissing.fetch_add(1);
                } else {
                    LxccWriteDbgLog(log, 6, "w%d line %d|%s", w, i, payload.c_str());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // The flusher uses the same handle, so it must be stopped and joined before the release.
    writing.store(false);
    flusher.join();
    LxccReleaseDbgLog(log);
    EXPECT_EQ(errorsMissing.load(), 0)
        << "an error line was not in the file when its call returned";

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
    const std::regex shape(LinePrefixPattern("(INFO|ERROR)", "Len") +
                           "w(\\d+) (line|error) (\\d+)( \\d+)?\\|$");
    std::map<int, int> nextLine;
    for (const std::string& line : lines) {
        // The payload is split off first: a regex over it would recurse deeply.
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        std::smatch m;
        const std::string head = line.substr(0, bar + 1);
        ASSERT_TRUE(std::regex_match(head, m, shape)) << head;
        const int writer = std::stoi(m[2]);
        const int index = std::stoi(m[4]);
        // Error and info lines share one count per writer, so an error line that overtook a queued
        // info line would fail here.
        ASSERT_EQ(index, nextLine[writer]++);
        // The length follows from the line's own numbers: writer 1 at index 2 gives (15838 + 131)
        // % 5000 = 969 letters b.
        const size_t length = (index * 7919 + writer * 131) % 5000;
        EXPECT_EQ(line.substr(bar + 1), std::string(length, static_cast<char>('a' + writer)));
    }
}

TEST(LogConcurrencyTest, ProcessesEachWithTheirOwnHandle) {
    TempDir dir;
    const std::string path = dir.path() + "/processes.log";
    std::vector<lxtest::ForkedChild> children;
    for (int w = 0; w < kWriters; ++w) {
        children.emplace_back([&, w] {
            void* log = LxccCreateDbgLog("Conc", path.c_str(), 6);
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
