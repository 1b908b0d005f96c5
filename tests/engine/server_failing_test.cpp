// New records are refused while the server fails, so that the caller keeps
// them; what the spool already holds is retried and delivered first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using ServerFailingTest = EngineTest;
constexpr int kServerFailing = -27;

bool logged(const std::string& fragment) {
    return LogCapture::waitFor([&](const std::vector<LogLine>& lines) {
        for (const LogLine& line : lines)
            if (line.message.find(fragment) != std::string::npos) return true;
        return false;
    });
}

TEST_F(ServerFailingTest, RefusedFromAFailedAttemptUntilADelivery) {
    for (const int status : {503, 500, 408, 429}) {
        SCOPED_TRACE(status);
        LogCapture::clear();
        auto server = startServer();
        // A long Retry-After keeps the batch waiting while the test sends.
        server->script({{status, 20}, {200}});
        void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(logged("not delivered"));
        EXPECT_EQ(kServerFailing, send(ctx));
        ASSERT_TRUE(logged("delivered: 1 records"));
        EXPECT_EQ(0, send(ctx));
        ASSERT_TRUE(server->waitForRecords(2));
        freeContext(&ctx);
        EXPECT_EQ(2u, server->records().size());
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

TEST_F(ServerFailingTest, RefusedWhileTheServerIsUnreachable) {
    const int deadPort = unusedPort();
    ASSERT_NE(0, deadPort);
    void* ctx = startedContext(deadPort, {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(logged("not delivered"));
    EXPECT_EQ(kServerFailing, send(ctx));
    freeContext(&ctx);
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
