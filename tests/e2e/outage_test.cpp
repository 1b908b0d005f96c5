// The server goes away and comes back: the engine refuses records while it
// cannot deliver, the plug-in queues them and tells the host, and nothing
// is lost, neither across the outage nor across a restart of the host.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

constexpr int kFailing = 1212;
constexpr int kWorking = 1213;
const ChildProcess::Env kQuickEngine = {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"}};

std::set<std::pair<std::string, uint64_t>> distinctKeys(const std::vector<nlohmann::json>& rows)
{
    std::set<std::pair<std::string, uint64_t>> keys;
    for (const nlohmann::json& row : rows) keys.emplace(row["guid"], row["sequence"].get<uint64_t>());
    return keys;
}

// Sends records until the engine knows its server fails: the first ten
// fill a batch whose upload fails, after that the engine refuses.
void sendUntilRefused(HostSession& host, const ProductRoot& root)
{
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(root.waitForLog("not delivered", 1, milliseconds(60000)));
}

TEST(Outage, ServerDownAndBackTellsFailingThenWorkingAndLosesNothing)
{
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port());
    HostSession host(root, kQuickEngine);

    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(60000)));
    server.stop();
    sendUntilRefused(host, root);
    nlohmann::json refused = host.command("send --module e2e.module --count 5");
    EXPECT_EQ(refused["not_0"], 5) << "the engine took records it cannot deliver: " << refused.dump();
    ASSERT_TRUE(host.waitForNotifications(kFailing, 1, milliseconds(30000)));

    server.start();
    ASSERT_TRUE(host.waitForNotifications(kWorking, 2, milliseconds(120000)));
    ASSERT_TRUE(server.waitForRecords(25, milliseconds(120000)));
    host.finish();  // status 1: the refused sends did not return 0

    EXPECT_EQ(host.notifications(), (std::vector<int>{kWorking, kFailing, kWorking}));
    const std::vector<nlohmann::json> rows = server.rows();
    EXPECT_EQ(rows.size(), 25u);
    EXPECT_EQ(distinctKeys(rows).size(), 25u);
}

TEST(Outage, RecordsLeftInTheSpoolAndQueueAtShutDownGoOutAfterTheRestart)
{
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port());
    server.stop();
    {
        HostSession host(root, kQuickEngine);
        sendUntilRefused(host, root);
        EXPECT_EQ(host.send(3), 0);
        host.finish();
    }
    EXPECT_EQ(root.countInLog("10 records left in the spool"), 1u) << root.readLog();
    EXPECT_EQ(root.countInLog("kept 3 queued records"), 1u);

    server.start();
    HostSession host(root, kQuickEngine);
    ASSERT_TRUE(server.waitForRecords(13, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<nlohmann::json> rows = server.rows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(distinctKeys(rows).size(), 13u);
    // The spool of the first run goes out before anything newer.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(rows[i]["sequence"], i + 1);
}

}  // namespace
}  // namespace lxfb_e2e
