// How the engine paces its retries against a busy server, and what it does
// with a batch the server refuses for good.
#include <gtest/gtest.h>

#include <chrono>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

using std::chrono::duration_cast;

// Gaps between the server's answers with `status`, and the answer that
// followed them.
std::vector<milliseconds> gapsBetweenRequests(const FeedbackServer& server)
{
    std::vector<OutputLine> lines = server.requests();
    std::vector<milliseconds> gaps;
    for (size_t i = 1; i < lines.size(); ++i) gaps.push_back(duration_cast<milliseconds>(lines[i].at - lines[i - 1].at));
    return gaps;
}

size_t requestsAnswered(const FeedbackServer& server, const std::string& status)
{
    size_t n = 0;
    for (const OutputLine& line : server.requests())
        if (line.text.find(" " + status + " bytes=") != std::string::npos) ++n;
    return n;
}

// Production timing: the back-off doubles from about one second, drawn
// between half and all of each step.
TEST(ServerAnswers, UnavailableServerIsRetriedWithGrowingBackoff)
{
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{503, "3s", -1});
    root.writeSettings(server.port());
    HostSession host(root);
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<milliseconds> gaps = gapsBetweenRequests(server);
    ASSERT_GE(requestsAnswered(server, "503"), 2u);
    ASSERT_EQ(gaps.size(), requestsAnswered(server, "503"));  // every failure, then the success
    for (size_t n = 0; n < gaps.size(); ++n) {
        const milliseconds step(1000 << n);
        EXPECT_GE(gaps[n], step / 2 - milliseconds(50)) << "retry " << n + 1 << " came too soon";
        EXPECT_LE(gaps[n], step + milliseconds(2000)) << "retry " << n + 1 << " came too late";
    }
    EXPECT_EQ(server.rows().size(), 10u);
}

TEST(ServerAnswers, RetryAfterSetsThePaceOfRetries)
{
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{429, "4s", 2});
    root.writeSettings(server.port());
    HostSession host(root);
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<milliseconds> gaps = gapsBetweenRequests(server);
    ASSERT_GE(requestsAnswered(server, "429"), 2u);
    for (const milliseconds gap : gaps) {
        EXPECT_GE(gap, milliseconds(2000 - 50));
        EXPECT_LE(gap, milliseconds(2000 + 2000));
    }
    EXPECT_EQ(server.rows().size(), 10u);
}

TEST(ServerAnswers, BatchRefusedWithBadRequestIsDroppedAndCounted)
{
    ProductRoot root;
    FeedbackServer server(root, ServerFailure{400, "", -1});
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
    EXPECT_EQ(root.countInLog("ERROR LxFeedBack: LXFBE:"), 1u);
    EXPECT_EQ(root.countInLog("dropped 1 batches (10 records)"), 1u);
}

}  // namespace
}  // namespace lxfb_e2e
