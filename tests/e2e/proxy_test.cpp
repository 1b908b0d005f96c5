// Uploads through proxies on loopback: tinyproxy with basic authentication,
// configured in the plug-in's settings or found as the system proxy with the
// host's keychain credentials, and danted for SOCKS5.
#include <gtest/gtest.h>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"
#include "proxies.h"

namespace lxfb_e2e {
namespace {

constexpr const char* kUser = "feedback-user";
constexpr const char* kPassword = "pr0xy-s3cret";

// The test's environment must not steer the host to some other proxy.
ChildProcess::Env hostEnv(const std::string& httpProxy = "") {
    // An empty value removes the variable from the host's environment, so by default the host sees
    // none of these proxy variables; `httpProxy` sets just the lower-case http_proxy.
    return {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"},
            {"http_proxy", httpProxy},
            {"https_proxy", ""},
            {"HTTP_PROXY", ""},
            {"HTTPS_PROXY", ""},
            {"all_proxy", ""},
            {"ALL_PROXY", ""},
            {"no_proxy", ""},
            {"NO_PROXY", ""}};
}

std::string tunnelTo(const FeedbackServer& server) {
    return "CONNECT 127.0.0.1:" + std::to_string(server.port());
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(root_.dir() + "/right-password", kPassword);
        writeFile(root_.dir() + "/wrong-password", "not-the-password");
    }

    std::string passwordFile(bool right) const {
        return root_.dir() + (right ? "/right-password" : "/wrong-password");
    }

    // root_ must stay ahead of server_, which is built from it and destroyed before it.
    ProductRoot root_;
    FeedbackServer server_{root_};
};

TEST_F(ProxyTest, ConfiguredHttpProxyCarriesTheUploadWithItsCredentials) {
    if (!tinyproxyInstalled()) GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy(root_.dir(), kUser, kPassword);
    ASSERT_TRUE(proxy.running());
    root_.writeSettings(server_.port());
    HostSession host(root_, hostEnv());
    const std::string setProxy =
        "set-proxy --use-sys-proxy false --use-proxy true --protocol 0 --server-addr 127.0.0.1 "
        "--port " +
        std::to_string(proxy.port()) + " --need-password true --user-name " + kUser +
        " --password-file ";

    // A wrong password: the proxy refuses the tunnel and the batch waits.
    ASSERT_EQ(host.command(setProxy + passwordFile(false))["result"], 0);
    // All ten return 0 although nothing can be delivered yet, since accepting a record means
    // spooling it, not uploading it.
    ASSERT_EQ(host.send(10), 10);
    // Zero stored records mean something only after an upload has failed; without this wait the
    // check could pass before the first attempt.
    ASSERT_TRUE(root_.waitForLog("not delivered", 1, milliseconds(60000)));
    EXPECT_EQ(server_.storedRecords(), 0u);

    // No records are sent after this: the ten that arrive are those held back, retried with the
    // new password.
    ASSERT_EQ(host.command(setProxy + passwordFile(true))["result"], 0);
    ASSERT_TRUE(server_.waitForRecords(10, milliseconds(60000)));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_NE(proxy.log().find(tunnelTo(server_)), std::string::npos) << proxy.log();
    EXPECT_EQ(root_.readLog().find(kPassword), std::string::npos)
        << "the proxy password was logged";
}

TEST_F(ProxyTest, SystemProxyGetsTheKeychainCredentialsOfItsHostAndPort) {
    if (!tinyproxyInstalled()) GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy(root_.dir(), kUser, kPassword);
    ASSERT_TRUE(proxy.running());
    // `extra` replaces the default of false; with it, the proxy comes from http_proxy in the
    // host's environment.
    root_.writeSettings(server_.port(), GeneralSettings().boolean("use_sys_proxy", true));
    HostSession host(root_, hostEnv("http://127.0.0.1:" + std::to_string(proxy.port())));

    // The system proxy without credentials: refused by the proxy.
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(root_.waitForLog("not delivered", 1, milliseconds(60000)));
    EXPECT_EQ(server_.storedRecords(), 0u);
    // Found before the credentials are given, the CONNECT line shows that the system proxy was
    // tried instead of a direct connection.
    EXPECT_NE(proxy.log().find(tunnelTo(server_)), std::string::npos) << proxy.log();

    // Names the same address and port as http_proxy above; the waiting records then go through
    // without another send.
    nlohmann::json answer =
        host.command("refresh-keychain --protocol 0 --server-addr 127.0.0.1 --port " +
                     std::to_string(proxy.port()) + " --user-name " + kUser + " --password-file " +
                     passwordFile(true));
    ASSERT_EQ(answer["result"], 0) << answer.dump();
    ASSERT_TRUE(server_.waitForRecords(10, milliseconds(60000)));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(server_.rows().size(), 10u);
}

TEST_F(ProxyTest, Socks5ProxyCarriesTheUpload) {
    if (!dantedInstalled()) GTEST_SKIP() << "danted is not installed";
    Danted proxy(root_.dir());
    // Being installed is not enough here: a danted that does not come up skips the test, whereas
    // an installed tinyproxy must run.
    if (!proxy.running()) GTEST_SKIP() << "danted does not run here: " << proxy.log();
    root_.writeSettings(server_.port());
    HostSession host(root_, hostEnv());
    nlohmann::json answer = host.command(
        "set-proxy --use-sys-proxy false --use-proxy true --protocol 2 --server-addr 127.0.0.1 "
        "--port " +
        std::to_string(proxy.port()) + " --need-password false");
    ASSERT_EQ(answer["result"], 0) << answer.dump();
    ASSERT_EQ(host.send(10), 10);
    ASSERT_TRUE(server_.waitForRecords(10, milliseconds(60000)));
    EXPECT_EQ(host.finish(), 0);
    // Danted's log joins address and port with a dot, as in 127.0.0.1.8443, so tunnelTo() would
    // not match here.
    EXPECT_NE(proxy.log().find("127.0.0.1." + std::to_string(server_.port())), std::string::npos)
        << proxy.log();
}

}  // namespace
}  // namespace lxfb_e2e
