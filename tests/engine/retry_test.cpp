// How the engine reacts to the server's answers: back-off and Retry-After
// on passing failures, dropping on permanent ones, and a bounded stop.
#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using RetryTest = EngineTest;
using std::chrono::milliseconds;

// Between half and all of 1 s, 2 s, 4 s ... (scaled); a little slack for timers.
milliseconds minimumBackoff(int failures) {
    return scaledMs(0.5 * static_cast<double>(1 << (failures - 1))) - milliseconds(5);
}

TEST_F(RetryTest, ServerErrorsAreRetriedWithGrowingBackoff) {
    auto server = startServer();
    server->script({{503}, {503}, {503}, {200}});
    void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(1));
    const auto attempts = server->attempts();
    ASSERT_EQ(4u, attempts.size());
    for (int failures = 1; failures <= 3; ++failures) {
        const auto gap = attempts[failures].at - attempts[failures - 1].at;
        EXPECT_GE(gap, minimumBackoff(failures)) << "after failure " << failures;
        EXPECT_EQ(attempts[0].sequences, attempts[failures].sequences);
    }
    EXPECT_EQ(1u, server->records().size());
    freeContext(&ctx);
}

TEST_F(RetryTest, RetryAfterIsHonoured) {
    struct Case {
        int status;
        int retryAfter;
    };
    for (const Case c : {Case{429, 8}, Case{503, 6}, Case{408, 7}}) {
        SCOPED_TRACE(c.status);
        auto server = startServer();
        server->script({{c.status, c.retryAfter}, {200}});
        void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(server->waitForRecords(1));
        const auto attempts = server->attempts();
        ASSERT_EQ(2u, attempts.size());
        // Far above what the back-off alone would wait after one failure.
        EXPECT_GE(attempts[1].at - attempts[0].at, scaledMs(c.retryAfter) - milliseconds(5));
        freeContext(&ctx);
    }
}

TEST_F(RetryTest, ClientErrorDropsTheBatchAndCountsIt) {
    auto server = startServer();
    server->script({{400}});
    void* ctx = startedContext(server->port(), {0, 1, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForAttempts(1));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(1));
    freeContext(&ctx);

    const auto attempts = server->attempts();
    ASSERT_EQ(2u, attempts.size());
    EXPECT_EQ(std::vector<uint64_t>{1}, attempts[0].sequences);
    EXPECT_EQ(std::vector<uint64_t>{2}, attempts[1].sequences);
    bool errorLine = false;
    for (const LogLine& line : LogCapture::lines())
        if (line.level == 1 && line.message.find("dropped: HTTP 400") != std::string::npos &&
            line.message.find("dropped 1 batches, 1 records") != std::string::npos)
            errorLine = true;
    EXPECT_TRUE(errorLine);
    EXPECT_EQ(1u, LogCapture::count("dropped 1 batches (1 records)"));  // the summary at stop
}

TEST_F(RetryTest, StopIsBoundedWhileTheServerHangs) {
    auto server = startServer();
    server->script({{200, -1, true}});
    void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForArrivals(1));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    const auto took = std::chrono::steady_clock::now() - before;
    // The bound, plus the up to one second libcurl takes to poll the abort.
    EXPECT_LT(took, scaledMs(5) + milliseconds(2500));
    server->release();
    freeContext(&ctx);
}

}  // namespace
}  // namespace lxfb_test
