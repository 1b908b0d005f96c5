// obrix-host's pieces on their own: result names, and what it reads from
// the plug-in's log.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test_helpers.h"
#include "plugin_log.h"
#include "plugin_observer.h"
#include "result_names.h"

namespace obrix_host {
namespace {

// Checks, without starting the plug-in, how obrix-host words result codes and what it concludes
// from the plug-in's log. Log text is parsed into lines, ApplyLogLine folds those lines one after
// another into a PluginState, and a follower supplies the lines from a growing file. The state
// depends on line order, because the monitor thread is known by its start line and later lines are
// judged by their thread. The follower tests write real files in a temporary folder under this
// process's own pid.
TEST(ResultNames, PinTheirTexts) {
    const struct {
        int code;
        const char* named;
    } cases[] = {
        {0, "0 success"},
        {20000, "20000 nothing to return"},
        {20001, "20001 failed"},
        {20002, "20002 bad parameter"},
        {20006, "20006 out of memory or unusable input"},
        {20010, "20010 input lacks required fields"},
        // The engine's statuses, which the plug-in passes on.
        {-1, "-1 invalid argument"},
        {-3, "-3 unknown context"},
        {-11, "-11 attached file unreadable"},
        {-12, "-12 service not started"},
        {-14, "-14 spool full"},
        {-27, "-27 server failing"},
        {7, "7 unknown result"},
    };
    for (const auto& c : cases) EXPECT_EQ(NamedResult(c.code), c.named);
    // The plug-in's own codes are told apart from the engine's negative ones, although NamedResult
    // words both in the same table.
    EXPECT_TRUE(IsPluginResult(20002));
    EXPECT_FALSE(IsPluginResult(-1));
}

TEST(PluginLogLine, ParsesTheLogLayout) {
    PluginLogLine line;
    // The class name before the colon and the trailing carriage return are not part of the text,
    // while the space inside the path is. WARN becomes level 4; the tests below use 3 for ERROR
    // and 6 for INFO.
    ASSERT_TRUE(
        ParsePluginLogLine("2026-12-22T15:39:02.123Z [12345:12346] WARN LxFeedBack: setFbeServer "
                           "stat /a b.pem failed\r",
                           line));
    EXPECT_EQ(line.pid, 12345);
    EXPECT_EQ(line.tid, 12346);
    EXPECT_EQ(line.level, 4);
    EXPECT_EQ(line.text, "setFbeServer stat /a b.pem failed");
    // In turn: nothing at all, text without the leading layout, a level word that is not known,
    // and a pid that is not a number. A follower can therefore meet stray text in the log without
    // taking it for a message.
    for (const char* other : {"", "a continued message", "2026-12-22T15:39:02.123Z [1:2] LOUD m: x",
                              "2026-12-22T15:39:02.123Z [x:2] INFO m: x"}) {
        EXPECT_FALSE(ParsePluginLogLine(other, line)) << other;
    }
}

// Builds a parsed line directly, so the state tests do not depend on the parser. The pid is fixed
// because these tests tell only threads apart.
PluginLogLine Line(long tid, int level, const std::string& text) {
    PluginLogLine line;
    line.pid = 1;
    line.tid = tid;
    line.level = level;
    line.text = text;
    return line;
}

// Two distinct thread ids are what matters: the same message changes the queue count when it comes
// from the monitor and leaves it alone when it comes from the host.
constexpr long kHostThread = 1;
constexpr long kMonitor = 9;

TEST(PluginState, FollowsTheEngineStartAndTheRetryQueue) {
    // Rows that need a monitor begin with this line, since it is what ties thread 9 to the
    // monitor.
    const PluginLogLine monitor = Line(kMonitor, 6, "fbeErrorMonitorService start monitor thread");
    const struct {
        const char* what;
        std::vector<PluginLogLine> lines;
        PluginState::Engine engine;
        // Expected length of the retry queue after the last line. A queueing line states the
        // total, so "current num 2" sets 2 rather than adding to it; a monitor send that succeeds
        // or is given up takes one off, as in 2 - 1 = 1 for the row sent again by the monitor.
        uint64_t queued;
    } cases[] = {
        {"started",
         {Line(5, 6, "fbeService begin to start service"),
          Line(5, 6, "fbeService end to start service")},
         PluginState::Engine::kUp,
         0},
        {"a start-up error",
         {Line(5, 3, "fbeService setFbeServer failed -1")},
         PluginState::Engine::kFailed,
         0},
        {"a warning of the worker is no failure",
         {Line(5, 4, "fbeService something odd")},
         PluginState::Engine::kStarting,
         0},
        {"queued by the host",
         {monitor, Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 1"),
          Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 2")},
         PluginState::Engine::kStarting,
         2},
        {"sent again by the monitor",
         {monitor, Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 2"),
          Line(kMonitor, 6, "sendFeedBack send feedback OK")},
         PluginState::Engine::kStarting,
         1},
        {"the host's own sends leave the queue alone",
         {monitor, Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 1"),
          Line(kHostThread, 6, "sendFeedBack send feedback OK")},
         PluginState::Engine::kStarting,
         1},
        {"refused again: queued again with its count",
         {monitor, Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 1"),
          Line(kMonitor, 6, "addFeedbackDataToQueue save feedback data, current num 1"),
          Line(kMonitor, 4, "sendFeedBack sendFbData failed -27")},
         PluginState::Engine::kStarting,
         1},
        {"dropped by the monitor",
         {monitor, Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 2"),
          Line(kMonitor, 4, "sendFeedBack create handle failed -3"),
          Line(kMonitor, 4, "sendFeedBack set LX_FB_HANDLE_PROP_SCHEMA_ID m failed -5")},
         PluginState::Engine::kStarting,
         0},
        {"the monitor's own count wins",
         {monitor, Line(kHostThread, 6, "restoreRetryQueue restored 5 queued records"),
          Line(kMonitor, 7, "fbeErrorMonitorService current count 3")},
         PluginState::Engine::kStarting,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each row, as both the monitor's thread and the queue length would
        // otherwise carry over.
        PluginState state;
        for (const PluginLogLine& line : c.lines) ApplyLogLine(line, state);
        EXPECT_EQ(state.engine, c.engine);
        EXPECT_EQ(state.queued, c.queued);
    }
}

TEST(PluginState, CountsWhatBecameOfEachOfTheHostsSends) {
    PluginState state;
    // The host's thread has to be known before its lines arrive, or its sends could not be told
    // from the monitor's.
    state.host_tid = kHostThread;
    ApplyLogLine(Line(kMonitor, 6, "fbeErrorMonitorService start monitor thread"), state);
    for (const PluginLogLine& line : {
             Line(kHostThread, 6, "sendFeedBack send feedback OK"),
             Line(kHostThread, 6, "sendFeedBack feedback disabled"),
             Line(kHostThread, 4,
                  "sendFeedBack sendFbData failed -27"),  // the queueing line counts
             Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 1"),
             Line(kHostThread, 6, "sendFeedBack no engine context yet, the record waits for it"),
             Line(kHostThread, 6, "addFeedbackDataToQueue save feedback data, current num 2"),
             Line(kHostThread, 4, "sendFeedBack create handle failed -3"),
             Line(kHostThread, 7, "sendFeedBack set LX_FB_HANDLE_PROP_SCHEMA_ID m OK"),
             Line(kHostThread, 4, "addFeedbackDataToQueue record refused, 1 dropped so far"),
             // The monitor's own sends are not the host's.
             Line(kMonitor, 6, "sendFeedBack send feedback OK"),
             Line(kMonitor, 3,
                  "addDeadLetter record of m refused 3 times while the engine took others, moved "
                  "to x"),
         }) {
        ApplyLogLine(line, state);
    }
    // One outcome per send: OK, disabled, two queueing lines, the failed handle and the refused
    // record make 6. The sendFbData failure and the line about the missing context come with a
    // queueing line of their own, and a property that was set ends nothing.
    EXPECT_EQ(state.host_send_outcomes, 6u);
    // The host's last queueing line leaves 2; the monitor's successful send and its dead letter
    // take one each, leaving 0.
    EXPECT_EQ(state.queued, 0u);
}

TEST(PluginState, KeepsTheLatestProblems) {
    PluginState state;
    ApplyLogLine(Line(1, 6, "LxPluginInitialize Enter..."), state);
    EXPECT_TRUE(state.run_seen);
    // Even numbers are errors and odd ones warnings, so both levels count as problems and the last
    // one, p99, is a warning.
    for (int i = 0; i < 100; ++i)
        ApplyLogLine(Line(1, i % 2 == 0 ? 3 : 4, "p" + std::to_string(i)), state);
    // The counter covers the whole run; how many of the lines the list itself keeps is left open
    // here, and only its newest entry is checked.
    EXPECT_EQ(state.problem_count, 100u);
    ASSERT_FALSE(state.problems.empty());
    EXPECT_EQ(state.problems.back().text, "p99");
    EXPECT_EQ(ProblemText(state.problems.back()), "WARN p99");
    EXPECT_EQ(ProblemText(Line(1, 3, "x")), "ERROR x");
}

class PluginLogFollowerTest : public ::testing::Test {
protected:
    void Append(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::app) << text;
    }
    // Uses the pid as thread id too and ends the line with a newline, which the follower needs
    // before it hands a line out.
    std::string LineOf(long pid, const std::string& text) {
        return "2026-12-22T15:39:02.123Z [" + std::to_string(pid) + ":" + std::to_string(pid) +
               "] INFO LxFeedBack: " + text + "\n";
    }
    std::vector<std::string> Read(PluginLogFollower& follower) {
        std::vector<PluginLogLine> lines;
        follower.ReadNew(lines);
        std::vector<std::string> texts;
        for (const PluginLogLine& line : lines) texts.push_back(line.text);
        return texts;
    }

    // Declared before log_, whose initializer uses it; members are initialized in the order of
    // their declaration.
    lxfb_test::TempDir dir_;
    std::string log_ = dir_.file("LxFeedBack.log");
    long pid_ = static_cast<long>(getpid());
};

TEST_F(PluginLogFollowerTest, ReadsThisProcessesLinesWrittenSinceItWasMade) {
    // Carries this process's pid, so it is the follower's starting position, not the pid filter,
    // that must leave it out.
    Append(log_, LineOf(pid_, "an earlier run"));
    PluginLogFollower follower(log_, pid_);
    Append(log_, LineOf(pid_ + 1, "another process") + LineOf(pid_, "first"));
    // Twenty characters end just after the dot in the time stamp. The follower has to hold that
    // piece back and join it with the rest, or "second" would be lost as two unreadable halves.
    Append(log_, LineOf(pid_, "second").substr(0, 20));  // not yet complete
    EXPECT_EQ(Read(follower), std::vector<std::string>({"first"}));
    Append(log_, LineOf(pid_, "second").substr(20));
    EXPECT_EQ(Read(follower), std::vector<std::string>({"second"}));
    EXPECT_TRUE(Read(follower).empty());
}

TEST_F(PluginLogFollowerTest, FollowsARotation) {
    Append(log_, LineOf(pid_, "before"));
    PluginLogFollower follower(log_, pid_);
    // Rotated before the follower first looked, and again afterwards.
    Append(log_, LineOf(pid_, "one"));
    // Renaming moves the written lines away, and the next Append creates a new file under the old
    // name. The follower must finish the renamed file before it turns to the new one, which the
    // expected order checks.
    ASSERT_EQ(std::rename(log_.c_str(), (log_ + ".1").c_str()), 0);
    Append(log_, LineOf(pid_, "two"));
    EXPECT_EQ(Read(follower), std::vector<std::string>({"one", "two"}));
    Append(log_, LineOf(pid_, "three"));
    // This rename replaces the first rotated file, so by now "one" is gone from disk; a follower
    // that starts over from the files would not find the same lines.
    ASSERT_EQ(std::rename(log_.c_str(), (log_ + ".1").c_str()), 0);
    Append(log_, LineOf(pid_, "four"));
    EXPECT_EQ(Read(follower), std::vector<std::string>({"three", "four"}));
}

TEST_F(PluginLogFollowerTest, AWaitEndsWithTheNextWrite) {
    PluginLogFollower follower(log_, pid_);
    // Creates the file without content, so that the read below leaves the follower caught up with
    // an existing log.
    Append(log_, "");
    EXPECT_TRUE(Read(follower).empty());
    // The write happens before the wait starts: a wait must still see it.
    Append(log_, LineOf(pid_, "written"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(follower.WaitForWrites(start + std::chrono::seconds(30)));
    // A wait that ran into its deadline would take the full 30 seconds, so the time taken shows
    // that the write ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(Read(follower), std::vector<std::string>({"written"}));
}

}  // namespace
}  // namespace obrix_host
