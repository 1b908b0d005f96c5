// Uploads through each kind of proxy, with its credentials; proxy settings
// changed while the service runs.
#include "engine_fixture.h"
#include "loopback_proxy.h"

namespace lxfb_test {
namespace {

using ProxyTest = EngineTest;

LX_FB_PROXY_INFO proxyInfo(int type, int port, const char* user, const char* password) {
    // Zeroing the block first gives every field not set below a defined value.
    LX_FB_PROXY_INFO info{};
    info.type = type;
    std::snprintf(info.host, sizeof info.host, "127.0.0.1");
    info.port = static_cast<uint16_t>(port);
    std::snprintf(info.user, sizeof info.user, "%s", user);
    std::snprintf(info.password, sizeof info.password, "%s", password);
    return info;
}

TEST_F(ProxyTest, EachProxyTypeTunnelsTheUploadWithItsCredentials) {
    struct Case {
        const char* what;
        ProxyProtocol protocol;
        int type;
    };
    const Case cases[] = {
        {"HTTP CONNECT", ProxyProtocol::kHttpConnect, LX_FB_PROXY_HTTP},
        {"SOCKS4", ProxyProtocol::kSocks4, LX_FB_PROXY_SOCKS4},
        {"SOCKS5", ProxyProtocol::kSocks5, LX_FB_PROXY_SOCKS5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::clear();
        auto server = startServer();
        LoopbackProxy proxy(c.protocol, "feedback", "pa55word");
        void* ctx = newContext();
        setServer(ctx, server->port());
        setBatch(ctx, {0, 10, 1 << 20});
        const LX_FB_PROXY_INFO info = proxyInfo(c.type, proxy.port(), "feedback", "pa55word");
        ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_PROXY_INFO, &info, sizeof info));
        ASSERT_EQ(0, LX_FB_startService(ctx));
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(server->waitForRecords(1));
        freeContext(&ctx);
        EXPECT_GE(proxy.tunnels(), 1);
        for (const LogLine& line : LogCapture::lines())
            EXPECT_EQ(std::string::npos, line.message.find("pa55word"));
    }
}

TEST_F(ProxyTest, ProxySetWhileRunningAppliesToTheNextUpload) {
    auto server = startServer();
    LoopbackProxy proxy(ProxyProtocol::kHttpConnect, "feedback", "right");
    void* ctx = newContext();
    setServer(ctx, server->port());
    setBatch(ctx, {0, 10, 1 << 20});
    // The proxy answers these credentials with 407 and opens no tunnel, so the record cannot reach
    // the server and has to stay with the engine.
    const LX_FB_PROXY_INFO wrong = proxyInfo(LX_FB_PROXY_HTTP, proxy.port(), "feedback", "wrong");
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_PROXY_INFO, &wrong, sizeof wrong));
    ASSERT_EQ(0, LX_FB_startService(ctx));
    ASSERT_EQ(0, send(ctx));
    // Waiting for the failure to be logged makes sure that the wrong settings were really used
    // before they are replaced.
    ASSERT_TRUE(LogCapture::waitFor([](const std::vector<LogLine>& lines) {
        for (const LogLine& line : lines)
            if (line.message.find("not delivered") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(server->records().empty());
    EXPECT_GE(proxy.refusals(), 1);

    const LX_FB_PROXY_INFO right = proxyInfo(LX_FB_PROXY_HTTP, proxy.port(), "feedback", "right");
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_PROXY_INFO, &right, sizeof right));
    // Nothing new is sent here: the record that failed before must go out with the new settings,
    // without a restart of the service.
    ASSERT_TRUE(server->waitForRecords(1));
    EXPECT_GE(proxy.tunnels(), 1);
    // Records are refused until the engine has seen that delivery.
    ASSERT_TRUE(LogCapture::waitFor([](const std::vector<LogLine>& lines) {
        for (const LogLine& line : lines)
            if (line.message.find("delivered: 1 records") != std::string::npos) return true;
        return false;
    }));

    // And back to a direct connection.
    const LX_FB_PROXY_INFO none{};
    ASSERT_EQ(0, LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_PROXY_INFO, &none, sizeof none));
    // The count is taken after the proxied delivery is finished. If it is unchanged once the
    // second record arrives, that record went directly to the server.
    const int tunnelsBefore = proxy.tunnels();
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(2));
    EXPECT_EQ(tunnelsBefore, proxy.tunnels());
    freeContext(&ctx);
}

}  // namespace
}  // namespace lxfb_test
