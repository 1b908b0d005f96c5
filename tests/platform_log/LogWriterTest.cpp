// The writer thread and its ring: what is on disk when, nothing dropped,
// nothing running once the last handle is gone, forks; and the log file
// itself: owner-only, never through a link, never a FIFO.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "LxLog.h"
#include "NoBlockCheck.h"

namespace {

size_t ThreadCount() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The thread count once it has fallen to `expected`, or after 5 s. A joined
// thread has ended, but the kernel removes it from /proc/self/task a moment
// later, with no event to wait for.
size_t ThreadCountOnceDownTo(size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t count = ThreadCount();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

// The thread count once it has not changed for 50 ms: what is left when the
// threads joined so far have left /proc/self/task too.
size_t SettledThreadCount() {
    size_t count = ThreadCount();
    auto steadySince = std::chrono::steady_clock::now();
    const auto deadline = steadySince + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - steadySince < std::chrono::milliseconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = ThreadCount();
        if (now != count) {
            count = now;
            steadySince = std::chrono::steady_clock::now();
        }
    }
    return count;
}

TEST(LogWriterTest, ErrorLinesAreInTheFileWhenTheCallReturns) {
    TempDir dir;
    const std::string path = dir.path() + "/flush.log";
    void* log = LxccCreateDbgLog("Flush", path.c_str(), 7);
    ASSERT_NE(log, nullptr);
    for (int i = 0; i < 50; ++i) LxccWriteDbgLog(log, 7, "%s queued %d", "Writer", i);
    EXPECT_GT(LxccWriteDbgLog(log, 3, "%s failed", "Writer"), 0);
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 51u) << "the error line and every line before it";
    EXPECT_NE(lines.back().find("ERROR Flush: Writer failed"), std::string::npos);
    LxccReleaseDbgLog(log);
}

// Many times the ring's size from one thread, as fast as it can: the caller
// waits for room, and every line arrives in order.
TEST(LogWriterTest, BurstBeyondTheRingLosesNothing) {
    TempDir dir;
    const std::string path = dir.path() + "/burst.log";
    void* log = LxccCreateDbgLog("Burst", path.c_str(), 6);
    ASSERT_NE(log, nullptr);
    const std::string payload(1000, 'b');
    constexpr int kLines = 3000;  // about 3 MiB
    for (int i = 0; i < kLines; ++i)
        LxccWriteDbgLog(log, 6, "%s %d %s", "line", i, payload.c_str());
    LxccReleaseDbgLog(log);
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i)
        ASSERT_NE(lines[i].find(": line " + std::to_string(i) + " b"), std::string::npos) << i;
}

// A host that unloads the plug-in releases its log: no thread of the
// library may be left running.
TEST(LogWriterTest, WriterThreadEndsWithTheLastHandle) {
    TempDir dir;
    // A first round lets helper threads of the runtime (a sanitizer's) exist.
    void* warmUp = LxccCreateDbgLog("Warm", (dir.path() + "/warm.log").c_str(), 6);
    ASSERT_NE(warmUp, nullptr);
    LxccWriteDbgLog(warmUp, 6, "%s up", "Warm");
    LxccReleaseDbgLog(warmUp);
    const size_t before = SettledThreadCount();
    void* first = LxccCreateDbgLog("One", (dir.path() + "/one.log").c_str(), 6);
    void* second = LxccCreateDbgLog("Two", (dir.path() + "/two.log").c_str(), 6);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    LxccWriteDbgLog(first, 6, "%s start", "One");
    EXPECT_EQ(ThreadCount(), before + 1) << "one writer for every handle";
    LxccReleaseDbgLog(first);
    LxccWriteDbgLog(second, 6, "%s still", "Two");
    EXPECT_EQ(ThreadCount(), before + 1);
    LxccReleaseDbgLog(second);
    EXPECT_EQ(ThreadCountOnceDownTo(before), before);
    EXPECT_EQ(ReadLines(dir.path() + "/two.log").size(), 1u);

    // A handle made afterwards gets a writer again.
    void* third = LxccCreateDbgLog("Three", (dir.path() + "/one.log").c_str(), 6);
    ASSERT_NE(third, nullptr);
    LxccWriteDbgLog(third, 6, "%s again", "Three");
    LxccReleaseDbgLog(third);
    EXPECT_EQ(ThreadCountOnceDownTo(before), before);
    EXPECT_EQ(ReadLines(dir.path() + "/one.log").size(), 2u);
}

// A child forked while lines are queued writes its own lines (with its own
// process and thread id, without starting a thread) and none of the
// parent's twice.
TEST(LogWriterTest, ForkedChildWritesItsOwnLines) {
    TempDir dir;
    const std::string path = dir.path() + "/fork.log";
    void* log = LxccCreateDbgLog("Fork", path.c_str(), 6);
    ASSERT_NE(log, nullptr);
    for (int i = 0; i < 200; ++i) LxccWriteDbgLog(log, 6, "%s before %d", "parent", i);
    lxtest::ForkedChild child([&] {
        LxccWriteDbgLog(log, 6, "%s line", "child");
        LxccReleaseDbgLog(log);
        return 0;
    });
    ASSERT_TRUE(lxtest::ExitedCleanly(child.Wait()));
    LxccWriteDbgLog(log, 6, "%s after", "parent");
    LxccReleaseDbgLog(log);

    size_t parentLines = 0, childLines = 0;
    const std::string childIds =
        "[" + std::to_string(child.pid()) + ":" + std::to_string(child.pid()) + "]";
    const std::string parentId = "[" + std::to_string(getpid()) + ":";
    for (const std::string& line : ReadLines(path)) {
        if (line.find(": child line") != std::string::npos) {
            ++childLines;
            EXPECT_NE(line.find(childIds), std::string::npos) << line;
        } else {
            ++parentLines;
            EXPECT_NE(line.find(parentId), std::string::npos) << line;
        }
    }
    EXPECT_EQ(childLines, 1u);
    EXPECT_EQ(parentLines, 201u);
}

TEST(LogWriterTest, FileIsOwnerOnlyAndNeverALinkOrAFifo) {
    TempDir dir;
    const std::string path = dir.path() + "/private.log";
    {
        std::ofstream(path) << "";
        chmod(path.c_str(), 0644);
        void* log = LxccCreateDbgLog("Mode", path.c_str(), 6);
        ASSERT_NE(log, nullptr);
        LxccReleaseDbgLog(log);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file is narrowed";
        void* fresh = LxccCreateDbgLog("Mode", (dir.path() + "/new.log").c_str(), 6);
        ASSERT_NE(fresh, nullptr);
        LxccReleaseDbgLog(fresh);
        ASSERT_EQ(stat((dir.path() + "/new.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "precious\n";
    const std::string linked = dir.path() + "/linked.log";
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    EXPECT_EQ(LxccCreateDbgLog("Link", linked.c_str(), 6), nullptr);

    const std::string linkedFolder = dir.path() + "/folder";
    ASSERT_EQ(symlink(dir.path().c_str(), linkedFolder.c_str()), 0);
    EXPECT_EQ(LxccCreateDbgLog("Link", (linkedFolder + "/victim").c_str(), 6), nullptr);
    EXPECT_EQ(ReadLines(victim), std::vector<std::string>{"precious"});

    const std::string fifo = dir.path() + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    lxtest::expectNoBlockOn(fifo,
                            [&] { EXPECT_EQ(LxccCreateDbgLog("Fifo", fifo.c_str(), 6), nullptr); });
}

}  // namespace
