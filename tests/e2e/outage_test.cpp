// The server goes away and comes back. The engine keeps taking records into
// its spool meanwhile, and they all arrive once the server is back; only a
// full spool refuses records, which the plug-in then queues, telling the
// host (1212) and, once they get through, 1213 again. Nothing is lost,
// neither across the outage nor across a restart or a crash of the host.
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

std::set<std::pair<std::string, uint64_t>> distinctKeys(const std::vector<nlohmann::json>& rows) {
    std::set<std::pair<std::string, uint64_t>> keys;
    for (const nlohmann::json& row : rows)
        keys.emplace(row["guid"], row["sequence"].get<uint64_t>());
    return keys;
}

// A spool that holds a handful of the host's records (about 100 bytes each).
void smallSpool(const ProductRoot& root) {
    writeFile(root.engineDir() + "/lxfbeng.conf", "spool_cap = 800\n");
}

TEST(Outage, RecordsWaitInTheSpoolWhileTheServerIsDownAndAllArrive) {
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port());
    HostSession host(root, kQuickEngine);

    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(60000)));
    server.stop();
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(root.waitForLog("not delivered", 1, milliseconds(60000)));
    nlohmann::json during = host.command("send --module e2e.module --count 30");
    EXPECT_EQ(during["returned_0"], 30)
        << "the engine refused records its spool has room for: " << during.dump();

    server.start();
    ASSERT_TRUE(server.waitForRecords(50, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    // The first success after the start says 1213; nothing failed after it.
    EXPECT_EQ(host.notifications(), (std::vector<int>{kWorking}));
    const std::vector<nlohmann::json> rows = server.rows();
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_EQ(distinctKeys(rows).size(), 50u);
}

TEST(Outage, FullSpoolRefusesSoThePluginQueuesAndTellsFailingThenWorking) {
    ProductRoot root;
    smallSpool(root);
    FeedbackServer server(root);
    root.writeSettings(server.port());
    HostSession host(root, kQuickEngine);

    ASSERT_EQ(host.send(1), 1);
    ASSERT_TRUE(server.waitForRecords(1, milliseconds(60000)));
    server.stop();
    const long accepted = host.send(20);
    EXPECT_GT(accepted, 0) << "the spool took nothing";
    EXPECT_LT(accepted, 20) << "the spool never filled";
    ASSERT_TRUE(host.waitForNotifications(kFailing, 1, milliseconds(30000)));

    server.start();
    ASSERT_TRUE(host.waitForNotifications(kWorking, 2, milliseconds(120000)));
    ASSERT_TRUE(server.waitForRecords(21, milliseconds(120000)));
    host.finish();  // status 1: the refused sends did not return 0

    EXPECT_EQ(host.notifications(), (std::vector<int>{kWorking, kFailing, kWorking}));
    const std::vector<nlohmann::json> rows = server.rows();
    EXPECT_EQ(rows.size(), 21u);
    EXPECT_EQ(distinctKeys(rows).size(), 21u);
}

TEST(Outage, RecordsLeftInTheSpoolAndQueueAtShutDownGoOutAfterTheRestart) {
    ProductRoot root;
    smallSpool(root);
    FeedbackServer server(root);
    root.writeSettings(server.port());
    server.stop();
    long spooled = 0;
    {
        HostSession host(root, kQuickEngine);
        spooled = host.send(13);
        ASSERT_GT(spooled, 0);
        ASSERT_LT(spooled, 13);
        host.finish();
    }
    EXPECT_EQ(root.countInLog(std::to_string(spooled) + " records left in the spool"), 1u)
        << root.readLog();
    EXPECT_EQ(root.countInLog("kept " + std::to_string(13 - spooled) + " queued records"), 1u);

    server.start();
    HostSession host(root, kQuickEngine);
    ASSERT_TRUE(server.waitForRecords(13, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);

    const std::vector<nlohmann::json> rows = server.rows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(distinctKeys(rows).size(), 13u);
    // The spool of the first run goes out first, in order.
    for (size_t i = 0; i < static_cast<size_t>(spooled); ++i) EXPECT_EQ(rows[i]["sequence"], i + 1);
}

// The host is killed (SIGKILL) right after its sends returned 0: no
// finalize, no flush, no sync. Every one of those records is in the spool's
// shared mapping, so the kernel keeps it, and the next start delivers it.
TEST(Outage, RecordsAcceptedBeforeTheHostIsKilledAreDeliveredAfterARestart) {
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port());
    server.stop();  // nothing may leave before the kill
    {
        HostSession host(root, kQuickEngine);
        ASSERT_EQ(host.send(200), 200);
        EXPECT_EQ(host.kill(), 128 + 9);
    }
    server.start();
    HostSession host(root, kQuickEngine);
    ASSERT_TRUE(server.waitForRecords(200, milliseconds(120000)));
    EXPECT_EQ(host.finish(), 0);
    const std::vector<nlohmann::json> rows = server.rows();
    EXPECT_EQ(rows.size(), 200u);
    EXPECT_EQ(distinctKeys(rows).size(), 200u);
}

}  // namespace
}  // namespace lxfb_e2e
