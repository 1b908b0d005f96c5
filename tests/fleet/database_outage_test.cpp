// A receiver outlives its database: a real PostgreSQL (scripts/fleet) that
// the test stops and starts while one receiver runs on it.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fleet.h"
#include "server_fixture.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Fleet& SharedPostgres() {
    static Fleet* fleet = [] {
        Fleet::Options options;
        options.receivers = 0;
        return new Fleet(options);  // stopped by its watchdog when the tests end
    }();
    return *fleet;
}

// Polls /healthz until it answers `status`; the database's own start and
// the receiver's back-off (at most 2 s) bound the wait.
bool HealthBecomes(const RunningServer& server, long status, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (Get(server.metrics_url() + "/healthz").status == status) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class DatabaseOutageTest : public LxfbServerTest {
protected:
    void SetUp() override {
        if (!SharedPostgres().started()) {
            GTEST_SKIP() << "PostgreSQL cannot be started here: " << SharedPostgres().failure();
        }
        db_ = SharedPostgres().db();
    }
    void TearDown() override {
        if (SharedPostgres().started()) SharedPostgres().Command("start-db");
    }

    std::vector<std::string> Args() const {
        std::vector<std::string> args = MutualTlsArgs();
        // --quiet silences the request lines, not what happens to the database.
        args.insert(args.end(), {"--metrics-listen", "0", "--quiet"});
        return args;
    }

    PostOptions Client() {
        if (client_.cert.empty()) client_ = ca_.IssueClient("outage-client", "host-3");
        PostOptions options = Trusting();
        options.client_cert_path = client_.cert;
        options.client_key_path = client_.key;
        return options;
    }

    CertFiles client_;
};

TEST_F(DatabaseOutageTest, StartsWhileTheDatabaseIsDownAndServesOnceItAnswers) {
    Fleet& fleet = SharedPostgres();
    ASSERT_EQ(fleet.Command("stop-db"), "");
    RunningServer server(Args());
    ASSERT_FALSE(server.metrics_url().empty()) << "the receiver did not start without its database";

    const GetResult health = Get(server.metrics_url() + "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(health.body.find("database unavailable"), std::string::npos) << health.body;

    const PostResult refused = Post(server.url(), BatchBody("outage-1", 1, {1, 2, 3}), Client());
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.retry_after, "1");
    EXPECT_NE(refused.body.find("database unavailable"), std::string::npos) << refused.body;

    // What cannot be read is unknown, not zero.
    const GetResult page = Get(server.metrics_url() + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("unknown"), std::string::npos);
    const size_t zero = page.body.find(">0<");
    EXPECT_EQ(zero, std::string::npos) << page.body.substr(zero < 300 ? 0 : zero - 300, 400);

    EXPECT_EQ(server.Metric("lxfb_db_available"), 0);
    EXPECT_EQ(server.Metric("lxfb_db_pool_connections"), 0);
    EXPECT_GE(server.Metric("lxfb_db_pool_connect_errors_total"), 1);
    EXPECT_EQ(
        server.Metric("lxfb_http_unavailable_responses_total{reason=\"database_unavailable\"}"), 1);

    ASSERT_EQ(fleet.Command("start-db"), "");
    ASSERT_TRUE(HealthBecomes(server, 200, 30s));
    const PostResult stored = Post(server.url(), BatchBody("outage-1", 1, {1, 2, 3}), Client());
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(Ack(stored).stored(), 3u);
    EXPECT_EQ(server.Metric("lxfb_db_available"), 1);
    // Every committer finds the database on its own next attempt (at most 2 s apart).
    const double configured = server.Metric("lxfb_db_pool_connections_configured");
    EXPECT_GT(configured, 0);
    const auto deadline = Clock::now() + 20s;
    while (server.Metric("lxfb_db_pool_connections") < configured && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.Metric("lxfb_db_pool_connections"), configured);
    EXPECT_EQ(server.Metric("lxfb_db_pool_reconnects_total"), 0);  // first connections, not again

    const ProcessResult stopped = server.Stop();
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_NE(stopped.err.find("lxfb-server: database unavailable: "), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("lxfb-server: database available again after "), std::string::npos)
        << stopped.err;
}

TEST_F(DatabaseOutageTest, LosingTheDatabaseWhileServingIsSeenLoggedAndRecoveredFrom) {
    Fleet& fleet = SharedPostgres();
    RunningServer server(Args());
    ASSERT_FALSE(server.metrics_url().empty());
    ASSERT_EQ(Post(server.url(), BatchBody("outage-2", 1, {1, 2}), Client()).status, 200);

    ASSERT_EQ(fleet.Command("stop-db"), "");
    // The committers find out on their next group or reconnect: a few
    // batches may meet a connection that has just died; all are 503.
    PostResult refused;
    for (int attempt = 0; attempt < 50 && refused.status != 503; ++attempt) {
        refused = Post(server.url(), BatchBody("outage-2", 2, {3, 4}), Client());
        if (refused.status != 503) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.retry_after, "1");
    EXPECT_TRUE(HealthBecomes(server, 503, 30s));

    // Each 503 has its own reason: the database is not the memory budget.
    EXPECT_GE(
        server.Metric("lxfb_http_unavailable_responses_total{reason=\"database_unavailable\"}"), 1);
    EXPECT_EQ(server.Metric("lxfb_http_unavailable_responses_total{reason=\"memory_budget\"}"), 0);

    ASSERT_EQ(fleet.Command("start-db"), "");
    ASSERT_TRUE(HealthBecomes(server, 200, 30s));
    const PostResult stored = Post(server.url(), BatchBody("outage-2", 2, {3, 4}), Client());
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_GE(server.Metric("lxfb_db_pool_connections_lost_total"), 1);
    EXPECT_GE(server.Metric("lxfb_db_pool_reconnects_total"), 1);
    EXPECT_GE(server.Metric("lxfb_db_group_batches_count"), 2);
    EXPECT_GE(server.Metric("lxfb_db_queue_wait_seconds_count"), 2);

    const ProcessResult stopped = server.Stop();
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_NE(stopped.err.find("lxfb-server: database unavailable: "), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("lxfb-server: database available again after "), std::string::npos)
        << stopped.err;
}

}  // namespace
}  // namespace lxfb_test
