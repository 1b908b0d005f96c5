// The engine's connection to lxfb-server: when the server closes an idle
// connection, the next one resumes the TLS session (mutual TLS, so the
// client certificate is not sent and verified again).
#include <gtest/gtest.h>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

const ChildProcess::Env kQuickEngine = {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"}};

TEST(Connection, ReconnectsAfterTheServerClosedIdleConnectionsResumeTheTlsSession) {
    ProductRoot root;
    ServerFailure options;
    // Shorter than the engine's batch timer (3 s scaled to 0.3 s): every
    // batch finds its connection closed.
    options.moreOptions = {"--idle-timeout", "100ms"};
    FeedbackServer server(root, options);
    root.writeSettings(server.port());
    HostSession host(root, kQuickEngine);
    for (size_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(host.send(1), 1);
        ASSERT_TRUE(server.waitForRecords(i, milliseconds(60000)));
    }
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(root.countInLog("new connection (full TLS handshake)"), 1u) << root.readLog();
    EXPECT_EQ(root.countInLog("new connection (TLS session resumed)"), 2u);
    EXPECT_EQ(root.countInLog("3 connections (2 TLS sessions resumed)"), 1u);
}

}  // namespace
}  // namespace lxfb_e2e
