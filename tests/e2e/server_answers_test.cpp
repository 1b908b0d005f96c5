// How the engine paces its retries against a busy server, and what it does
// with a batch the server refuses for good. The pace is read from the
// engine's lines in the plug-in's log: each failed attempt states the delay
// it chose, and the time stamps show when the next attempt was answered.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

struct Attempt {
    long long atMs = 0;       // when the answer was logged, ms since the epoch
    long long nextInMs = -1;  // the delay chosen after a failure; -1 for the delivery
    long httpStatus = 0;      // of a failure; 0 for a network error
};

// "2026-12-22T16:26:06.408Z ..." -> milliseconds since the epoch.
long long logTimeMs(const std::string& line) {
    std::tm tm{};
    int millis = 0;
    if (sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
               &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(timegm(&tm)) * 1000 + millis;
}

// The answers to batch 1: its failed attempts, then its delivery.
std::vector<Attempt> attemptsOfFirstBatch(const std::string& log) {
    std::vector<Attempt> attempts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        Attempt a;
        a.atMs = logTimeMs(line);
        const size_t failed = line.find("batch 1 not delivered");
        if (failed != std::string::npos) {
            const size_t next = line.find("next in ", failed);
            if (next == std::string::npos) continue;
            a.nextInMs = std::stoll(line.substr(next + 8));
            const size_t http = line.find("not delivered: HTTP ", failed);
            if (http != std::string::npos) a.httpStatus = std::stol(line.substr(http + 20));
            attempts.push_back(a);
        } else if (line.find("batch 1 delivered") != std::string::npos) {
            attempts.push_back(a);
        }
    }
    return attempts;
}

// Every retry came no sooner than the delay chosen before it, and not much
// later (a loaded machine may be slow to wake a thread).
void expectRetriesKeptTheirDelays(const std::vector<Attempt>& attempts) {
    for (size_t i = 1; i < attempts.size(); ++i) {
        const long long gap = attempts[i].atMs - attempts[i - 1].atMs;
        EXPECT_GE(gap, attempts[i - 1].nextInMs - 2) << "retry " << i << " came too soon";
        EXPECT_LE(gap, attempts[i - 1].nextInMs + 3000) << "retry " << i << " came too late";
    }
}

size_t requestsAnswered(const FeedbackServer& server, const std::string& status) {
    size_t n = 0;
    for (const OutputLine& line : server.requests())
        if (line.text.find(" " + status + " bytes=") != std::string::npos) ++n;
    return n;
}

// Production timing: the back-off doubles from about one second, drawn
// between half and all of each step.
TEST(ServerAnswers, UnavailableServerIsRetriedWithGrowingBackoff) {
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{503, "4s", -1, {}});
    root.writeSettings(server.port());
    HostSession host(root);
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<Attempt> attempts = attemptsOfFirstBatch(root.readLog());
    ASSERT_GE(attempts.size(), 2u) << root.readLog();
    // Each 503 is one failed attempt; a loaded machine may add a network error.
    ASSERT_GE(attempts.size() - 1, requestsAnswered(server, "503"));
    ASSERT_GE(requestsAnswered(server, "503"), 1u);
    EXPECT_EQ(attempts.back().nextInMs, -1);
    for (size_t n = 0; n + 1 < attempts.size(); ++n) {
        const long long step = 1000LL << n;
        EXPECT_GE(attempts[n].nextInMs, step / 2 - 1) << "delay after failure " << n + 1;
        EXPECT_LE(attempts[n].nextInMs, step) << "delay after failure " << n + 1;
    }
    expectRetriesKeptTheirDelays(attempts);
    EXPECT_EQ(server.rows().size(), 10u);
}

TEST(ServerAnswers, RetryAfterSetsThePaceOfRetries) {
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{429, "5s", 2, {}});
    root.writeSettings(server.port());
    HostSession host(root);
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<Attempt> attempts = attemptsOfFirstBatch(root.readLog());
    ASSERT_GE(requestsAnswered(server, "429"), 1u) << root.readLog();
    size_t answered429 = 0;
    for (const Attempt& a : attempts) {
        if (a.httpStatus != 429) continue;
        ++answered429;
        EXPECT_EQ(a.nextInMs, 2000);
    }
    EXPECT_EQ(answered429, requestsAnswered(server, "429"));
    expectRetriesKeptTheirDelays(attempts);
    EXPECT_EQ(server.rows().size(), 10u);
}

TEST(ServerAnswers, BatchRefusedWithBadRequestIsDroppedAndCounted) {
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{400, "", -1, {}});
    root.writeSettings(server.port());
    HostSession host(root, {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"}});
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(root.waitForLog("dropped: HTTP 400", 1, milliseconds(60000)));

    server.start();
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(60000)));
    EXPECT_EQ(host.finish(), 0);

    EXPECT_EQ(requestsAnswered(server, "400"), 1u) << "a refused batch was sent again";
    const std::vector<nlohmann::json> rows = server.rows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front()["sequence"], 11);
    // Level 1 in the engine, an error line in the plug-in's log; the stop summary counts it.
    EXPECT_EQ(root.countInLog("ERROR LxFeedBack: LXFBE:"), 1u);
    EXPECT_EQ(root.countInLog("dropped 1 batches (10 records)"), 1u);
}

}  // namespace
}  // namespace lxfb_e2e
