// The delivery-status file tells the engine's host how far delivery has come:
// how many records of this run's stream left, how many wait and why, and which
// the server refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "RefusingPort.h"
#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using Status = std::multimap<std::string, std::string>;

Status readStatus(const std::string& path) {
    Status status;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        status.emplace(line.substr(0, space),
                       space == std::string::npos ? "" : line.substr(space + 1));
    }
    return status;
}

std::string value(const Status& status, const std::string& key) {
    const auto it = status.find(key);
    return it == status.end() ? "<absent>" : it->second;
}

class DeliveryStatusTest : public EngineTest {
protected:
    // The file is written by the upload thread a moment after the change it tells.
    Status waitForStatus(const std::function<bool(const Status&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Status status;
        do {
            status = readStatus(workDir_ + "/delivery-status");
            if (done(status)) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "status never came; last:\n" << statusText(status);
        return status;
    }
    static std::string statusText(const Status& status) {
        std::string text;
        for (const auto& [key, val] : status) text += key + " " + val + "\n";
        return text;
    }
};

TEST_F(DeliveryStatusTest, CountsWhatLeftAndNamesWhyTheRestWaits) {
    // Bound and never listening: every connection is refused, and no other
    // test can take the port meanwhile.
    const lxtest::RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    const int closedPort = refusing.port();
    void* ctx = startedContext(closedPort, {0, 1000, 1 << 20});
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, send(ctx));
    const std::string refused = "connection refused 127.0.0.1:" + std::to_string(closedPort);
    Status status =
        waitForStatus([&](const Status& s) { return value(s, "last-error") == refused; });
    EXPECT_EQ("1", value(status, "lxfb-delivery-status")) << "the format's version comes first";
    EXPECT_EQ("running", value(status, "state"));
    EXPECT_EQ("3", value(status, "accepted"));
    EXPECT_EQ("0", value(status, "delivered"));
    EXPECT_EQ(16u, value(status, "stream").size());
    const std::string firstStream = value(status, "stream");
    freeContext(&ctx);
    status = readStatus(workDir_ + "/delivery-status");
    EXPECT_EQ("stopped", value(status, "state"));
    EXPECT_EQ("0", value(status, "delivered"));

    // The next run delivers the earlier run's records apart from its own,
    // and the first refused batch is named by its records' ordinals.
    auto server = startServer();
    server->script({{200}, {400}});
    ctx = startedContext(server->port(), {0, 1000, 1 << 20});
    ASSERT_TRUE(server->waitForRecords(3));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForAttempts(2));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(4));
    status = waitForStatus([](const Status& s) { return value(s, "delivered") == "1"; });
    EXPECT_NE(firstStream, value(status, "stream"));
    EXPECT_EQ("0", value(status, "earlier-pending"));
    EXPECT_EQ("2", value(status, "accepted"));
    EXPECT_EQ("1", value(status, "refused"));
    EXPECT_EQ("1 1 400", value(status, "refused-range"));
    EXPECT_EQ("<absent>", value(status, "last-error")) << "a delivery clears it";
    freeContext(&ctx);
}

}  // namespace
}  // namespace lxfb_test
