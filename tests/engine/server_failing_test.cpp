// While the server fails the engine keeps taking records into its spool,
// which is what the spool is for; it refuses (-14) only once the spool is
// full, and what it holds goes out once the server answers again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using ServerFailingTest = EngineTest;
constexpr int kSpoolFull = -14;

bool logged(const std::string& fragment) {
    return LogCapture::waitFor([&](const std::vector<LogLine>& lines) {
        for (const LogLine& line : lines)
            if (line.message.find(fragment) != std::string::npos) return true;
        return false;
    });
}

TEST_F(ServerFailingTest, AcceptedWhileTheServerFailsAndAllDeliveredAfter) {
    for (const int status : {503, 500, 408, 429}) {
        SCOPED_TRACE(status);
        LogCapture::clear();
        auto server = startServer();
        // A long Retry-After keeps the batch waiting while the test sends.
        server->script({{status, 20}, {200}});
        void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(logged("not delivered"));
        for (int i = 0; i < 20; ++i) EXPECT_EQ(0, send(ctx)) << i;
        ASSERT_TRUE(server->waitForRecords(21));
        freeContext(&ctx);
        EXPECT_EQ(21u, server->records().size());
    }
}

// A loopback port nobody listens on: bound once, then let go.
int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

TEST_F(ServerFailingTest, UnreachableServerFillsTheSpoolUpToItsCapOnly) {
    // Room for a few records of about 1 KiB each.
    std::ofstream(engineDir_ + "/lxfbeng.conf") << "# a small spool\nspool_cap = 8K\n";
    const int deadPort = unusedPort();
    ASSERT_NE(0, deadPort);
    void* ctx = startedContext(deadPort, {0, 10, 1 << 20});
    TestRecord record;
    record.blob = std::string(1000, 'r');
    int accepted = 0;
    int result = 0;
    for (int i = 0; i < 20 && result == 0; ++i) {
        result = send(ctx, record);
        accepted += result == 0;
    }
    EXPECT_EQ(kSpoolFull, result);
    EXPECT_GE(accepted, 6);
    EXPECT_LE(accepted, 8);
    ASSERT_TRUE(logged("spool cap 8192 bytes (set)"));
    freeContext(&ctx);

    // Everything it took is delivered once a server answers.
    auto server = startServer();
    ctx = startedContext(server->port(), {0, 10, 1 << 20});
    ASSERT_TRUE(server->waitForRecords(static_cast<size_t>(accepted)));
    freeContext(&ctx);
    EXPECT_EQ(static_cast<size_t>(accepted), server->records().size());
}

TEST_F(ServerFailingTest, UnusableSettingLinesKeepTheirDefaults) {
    std::ofstream(engineDir_ + "/lxfbeng.conf")
        << "spool_cap = lots\nsomething_else = 1\nno equals sign\n";
    void* ctx = startedContext(0);
    EXPECT_EQ(0, send(ctx));
    freeContext(&ctx);
    EXPECT_EQ(3u, LogCapture::count("lxfbeng.conf line"));
    EXPECT_EQ(1u, LogCapture::count("(default)"));
}

TEST_F(ServerFailingTest, TakenWhenNoServerIsConfigured) {
    void* ctx = startedContext(0, {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(logged("no server configured"));
    EXPECT_EQ(0, send(ctx));
    freeContext(&ctx);
}

}  // namespace
}  // namespace lxfb_test
