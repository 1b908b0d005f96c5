// The engine's connection to the server: TCP_NODELAY on its socket, TLS
// sessions resumed when the server closes the connection, and files it reads
// (the attached file, the extra CA file) that are not regular files refused
// at once instead of blocking.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using ConnectionTest = EngineTest;
constexpr int kErrFileUnreadable = -11;

int peerPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return -1;
    return ntohs(address.sin_port);
}

// The TCP_NODELAY setting of each socket of this process connected to `port`:
// the engine's side of its connections to the test server.
std::vector<int> noDelayOfSocketsTo(int port) {
    std::vector<int> settings;
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir("/proc/self/fd"), &closedir);
    if (!fds) return settings;
    while (dirent* entry = readdir(fds.get())) {
        const int fd = std::atoi(entry->d_name);
        // Told apart by their /proc link, so no descriptor the engine's
        // threads are opening or closing meanwhile is touched.
        char target[64] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (fd <= 2 || readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
            std::string(target).rfind("socket:", 0) != 0 || peerPort(fd) != port)
            continue;
        int value = -1;
        socklen_t length = sizeof value;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0)
            settings.push_back(value);
    }
    return settings;
}

TEST_F(ConnectionTest, EngineSocketHasNoDelaySet) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 1, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(1));
    // The connection is kept alive for the next request.
    const std::vector<int> settings = noDelayOfSocketsTo(server->port());
    ASSERT_FALSE(settings.empty()) << "no connection of the engine to the server is open";
    for (int value : settings) EXPECT_NE(0, value);
    freeContext(&ctx);
}

TEST_F(ConnectionTest, ReconnectsResumeTheTlsSession) {
    // The server closes every connection after one request.
    auto server = startServer(false, 1);
    void* ctx = startedContext(server->port(), {0, 1, 1 << 20});
    for (size_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(server->waitForRecords(i));
    }
    freeContext(&ctx);
    const auto attempts = server->attempts();
    ASSERT_EQ(4u, attempts.size());
    EXPECT_NE(attempts[0].remotePort, attempts[3].remotePort);
    EXPECT_EQ(1u, LogCapture::count("full TLS handshake"));
    EXPECT_EQ(1u, LogCapture::count("4 connections (3 TLS sessions resumed)"));
}

// Reading a FIFO would block until a writer comes, which never happens.
TEST_F(ConnectionTest, FifoInPlaceOfAFileIsRefusedAtOnce) {
    const std::string fifo = engineDir_ + "/attachment.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    void* ctx = startedContext(0);
    TestRecord record;
    record.filePath = fifo;
    auto sent = std::async(std::launch::async, [&] { return send(ctx, record); });
    ASSERT_EQ(std::future_status::ready, sent.wait_for(std::chrono::seconds(5)))
        << "the send blocks on the FIFO";
    EXPECT_EQ(kErrFileUnreadable, sent.get());
    freeContext(&ctx);

    // The same for the extra CA file read at the start of the service.
    ASSERT_EQ(0, unlink((engineDir_ + "/server-ca.pem").c_str()));
    ASSERT_EQ(0, mkfifo((engineDir_ + "/server-ca.pem").c_str(), 0600));
    ctx = newContext();
    auto started = std::async(std::launch::async, [&] { return LX_FB_startService(ctx); });
    ASSERT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(5)))
        << "the start blocks on the FIFO";
    EXPECT_EQ(0, started.get());
    EXPECT_EQ(1u, LogCapture::count("cannot read"));
    freeContext(&ctx);
}

}  // namespace
}  // namespace lxfb_test
