// The shared child holder: outputs read while nobody asks for them, and the
// choices callers make about stopping, exit codes and the environment.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

using lxtest::ChildOptions;
using lxtest::ChildProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kShell = "/bin/sh";

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A pipe holds 64 KiB; a child writing 1 MiB on each stream only reaches its
// exit when someone empties both pipes while the test waits for that exit.
// Once the exit is seen, all the child wrote before it is there to look at.
TEST(ChildProcessTest, ChildWritingMoreThanAPipeHoldsEndsWhileOnlyItsExitIsAwaited) {
    constexpr size_t kBytes = 1 << 20;
    ChildProcess child({kShell, "-c",
                        "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr "
                        "'\\0' '\\n' >&2; exit 3"});
    EXPECT_EQ(child.WaitExit(seconds(60)), 3);
    EXPECT_EQ(child.out(), std::string(kBytes, 'o'));
    EXPECT_EQ(child.OutputLines(lxtest::Stream::kErr).size(), kBytes);
    const lxtest::ProcessResult result = child.Wait(seconds(60));
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.out.size(), kBytes);
    EXPECT_EQ(result.err.size(), kBytes);
}

TEST(ChildProcessTest, LinesArriveInOrderAndTheLastOneCountsWithoutItsNewline) {
    ChildProcess child({kShell, "-c", "printf 'one\\ntwo\\nthree'"});
    EXPECT_EQ(child.ReadLine(seconds(30)), "one");
    EXPECT_EQ(child.WaitForLine(
                  lxtest::Stream::kOut, 0, [](const std::string& l) { return l == "three"; },
                  seconds(30)),
              2);
    EXPECT_EQ(child.ReadLine(seconds(30)), "two");
    EXPECT_EQ(child.ReadLine(seconds(30)), std::nullopt);  // "three" has no '\n'
    EXPECT_FALSE(child.WaitForOutput("four", seconds(30)));
    EXPECT_EQ(child.Wait(seconds(30)).out, "one\ntwo\nthree");
}

TEST(ChildProcessTest, SignalEndIsCodedAsAsked) {
    struct Case {
        ChildOptions::SignalStatus coding;
        int exit_status;
    };
    for (const Case& c : {Case{ChildOptions::SignalStatus::kMinusOne, -1},
                          Case{ChildOptions::SignalStatus::kOneTwentyEight, 128 + SIGTERM}}) {
        ChildOptions options;
        options.signal_status = c.coding;
        const lxtest::ProcessResult result =
            lxtest::RunProcess({kShell, "-c", "kill -TERM $$"}, "", options);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.term_signal, SIGTERM);
    }
}

TEST(ChildProcessTest, EmptyEnvironmentValueIsSetOrUnsetAsAsked) {
    ::setenv("LXTEST_EMPTY", "from the test", 1);  // either way the child must not see this
    struct Case {
        ChildOptions::EmptyValue empty;
        const char* seen;
    };
    for (const Case& c : {Case{ChildOptions::EmptyValue::kSetEmpty, "[]\n"},
                          Case{ChildOptions::EmptyValue::kUnset, "[unset]\n"}}) {
        ChildOptions options;
        options.env = {{"LXTEST_EMPTY", ""}};
        options.empty_value = c.empty;
        EXPECT_EQ(
            lxtest::RunProcess({kShell, "-c", "echo \"[${LXTEST_EMPTY-unset}]\""}, "", options).out,
            c.seen);
    }
}

// The child traps SIGTERM to leave a mark; only the gentle stop lets it.
TEST(ChildProcessTest, DestructorStopsAStillRunningChildAsAsked) {
    struct Case {
        ChildOptions::Stop stop;
        bool marked;
    };
    for (const Case& c : {Case{ChildOptions::Stop::kKill, false},
                          Case{ChildOptions::Stop::kTerminateThenKill, true}}) {
        lxtest::TempDir dir;
        const std::string mark = dir.file("stopped");
        ChildOptions options;
        options.stop = c.stop;
        {
            ChildProcess child(
                {kShell, "-c",
                 "trap 'touch " + mark + "; exit 0' TERM; echo ready; while :; do sleep 0.1; done"},
                options);
            ASSERT_EQ(child.ReadLine(seconds(30)), "ready");
        }
        EXPECT_EQ(Exists(mark), c.marked);
    }
}

// A grandchild that inherited the output pipes keeps them open after the
// child ended; the holder must still go.
TEST(ChildProcessTest, DestructorReturnsWhileAGrandchildHoldsTheOutputs) {
    pid_t grandchild = -1;
    {
        ChildProcess child({kShell, "-c", "sleep 60 & echo $!"});
        const std::optional<std::string> pid = child.ReadLine(seconds(30));
        ASSERT_TRUE(pid);
        grandchild = std::stoi(*pid);
        EXPECT_EQ(child.WaitExit(seconds(30)), 0);
    }
    ::kill(grandchild, SIGKILL);
}

}  // namespace
