// Who may connect to the upload port: the TLS versions and suites it
// accepts, revoked client certificates, and serving without certificates.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.h"

namespace lxfb_test {
namespace {

// A client hears its handshake refused before the server has counted and
// logged the refusal: the value of `series` once it reached `at_least`, or
// after ten seconds whatever it is then.
double WaitForMetric(const RunningServer& server, const std::string& series, double at_least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double value = server.Metric(series);
    while (value < at_least && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = server.Metric(series);
    }
    return value;
}

using namespace std::chrono_literals;

class ClientTrustTest : public LxfbServerTest {
protected:
    // A new connection of `config` posts one batch: true when answered 200.
    // `guid`: a GUID belongs to the first certificate that stores under it.
    bool Stores(int port, const TlsClientConfig& config, SSL_SESSION* resume = nullptr,
                lx::SslSessionPtr* session = nullptr, const std::string& guid = "g") {
        TlsTestClient client(port, config, resume);
        if (!client.connected()) return false;
        if (!client.Write(BatchRequest(BatchBody(guid, 1, {++sequence_})))) return false;
        const auto answer = client.ReadAnswer();
        if (session != nullptr) *session = client.Session();
        return answer && answer->status == 200;
    }

    TlsClientConfig ClientOf(const CertFiles& files) const {
        TlsClientConfig config;
        config.ca_path = ca_.cert_path();
        config.cert_path = files.cert;
        config.key_path = files.key;
        return config;
    }

    uint64_t sequence_ = 0;
};

TEST_F(ClientTrustTest, Tls12OffersForwardSecretAeadSuitesOnly) {
    RunningServer server(MutualTlsArgs());
    struct Case {
        const char* suite;  // "" for TLS 1.3 with its defaults
        bool accepted;
    } cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"", true},
        {"ECDHE-ECDSA-AES128-SHA", false},       {"ECDHE-ECDSA-AES128-SHA256", false},
        {"ECDHE-ECDSA-AES256-SHA384", false},    {"ECDHE-ECDSA-AES256-SHA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.suite ? c.suite : "TLS 1.3");
        TlsClientConfig config = AuthenticatedClient();
        if (*c.suite) {
            config.max_version = TLS1_2_VERSION;
            config.tls12_ciphers = c.suite;
        }
        TlsTestClient client(server.port(), config);
        EXPECT_EQ(client.connected(), c.accepted) << client.error();
    }
}

TEST_F(ClientTrustTest, RevokedClientCertificatesFailTheHandshakeAndAreCounted) {
    const CertFiles kept = ca_.IssueClient("kept", "host-1");
    const CertFiles stolen = ca_.IssueClient("stolen", "host-2");
    const std::string crl = ca_.WriteCrl("clients", {stolen.cert});
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--crl", crl, "--metrics-listen", "0"});
    RunningServer server(args);
    EXPECT_TRUE(Stores(server.port(), ClientOf(kept)));
    for (const int max_version : {TLS1_2_VERSION, 0}) {
        TlsClientConfig config = ClientOf(stolen);
        config.max_version = max_version;
        EXPECT_FALSE(Stores(server.port(), config)) << max_version;
    }
    EXPECT_EQ(WaitForMetric(server, "lxfb_tls_handshake_failures_total{reason=\"revoked\"}", 2), 2);
    const ProcessResult stopped = server.Stop();
    EXPECT_NE(stopped.err.find("refused phase=handshake reason=\"client certificate: certificate "
                               "revoked\""),
              std::string::npos)
        << stopped.err;
    EXPECT_EQ(DumpJson().size(), 1u);
}

TEST_F(ClientTrustTest, CrlsThatCannotBeUsedRefuseEveryoneOrStopTheStart) {
    const CertFiles client = ca_.IssueClient("client", "host-1");
    const std::string expired = ca_.WriteCrl("expired", {}, -60);
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--crl", expired});
    {
        std::vector<std::string> with_metrics = args;
        with_metrics.insert(with_metrics.end(), {"--metrics-listen", "0"});
        RunningServer server(with_metrics);
        // Past its next update a list proves nothing: closed, not open.
        EXPECT_FALSE(Stores(server.port(), ClientOf(client)));
        // The client may hear the refusal before the server has logged it.
        WaitForMetric(server, "lxfb_tls_handshake_failures_total{reason=\"error\"}", 1);
        const ProcessResult stopped = server.Stop();
        EXPECT_NE(stopped.err.find("CRL has expired"), std::string::npos) << stopped.err;
    }
    WriteFile(dir_.file("garbage.crl.pem"),
              "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--crl", dir_.file("missing.pem")}, "cannot read CRL file"},
        {{"--crl", dir_.file("garbage.crl.pem")}, "damaged CRL"},
        {{"--crl", ca_.cert_path()}, "no CRL in"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = MutualTlsArgs();
        command.insert(command.begin(), {"serve", "--listen", "127.0.0.1:0"});
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ProcessResult result = Tool(command);
        EXPECT_EQ(result.exit_status, 1) << c.error;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
}

TEST_F(ClientTrustTest, SighupReadsTheCrlsAgainWithoutDroppingConnections) {
    const CertFiles laptop = ca_.IssueClient("laptop", "host-3");
    const std::string crl = ca_.WriteCrl("clients", {});
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--crl", crl});
    RunningServer server(args);
    TlsTestClient open(server.port(), ClientOf(laptop));
    ASSERT_TRUE(open.connected()) << open.error();
    ASSERT_TRUE(open.Write(BatchRequest(BatchBody("g", 1, {++sequence_}))));
    ASSERT_TRUE(open.ReadAnswer());
    const lx::SslSessionPtr session = open.Session();
    ASSERT_TRUE(session);

    ASSERT_EQ(ca_.WriteCrl("clients", {laptop.cert}), crl);
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    // The reload runs on the server's own time: new handshakes show when.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        // With TLS 1.3 the client's side of the handshake ends before the
        // server has judged its certificate: the refusal shows as no answer.
        refused = !Stores(server.port(), ClientOf(laptop));
    }
    EXPECT_TRUE(refused) << "a new handshake after the reload";
    // The session it had is no way around the list, the connection it has
    // is not cut, and the server lives on.
    EXPECT_FALSE(Stores(server.port(), ClientOf(laptop), session.get()));
    ASSERT_TRUE(open.Write(BatchRequest(BatchBody("g", 1, {++sequence_}))));
    const auto answer = open.ReadAnswer();
    EXPECT_TRUE(answer && answer->status == 200);
    EXPECT_TRUE(Stores(server.port(), AuthenticatedClient(), nullptr, nullptr, "g-host-7"));
    const ProcessResult stopped = server.Stop();
    EXPECT_EQ(stopped.exit_status, 0);
    EXPECT_NE(stopped.err.find("SIGHUP: 1 CRLs in use"), std::string::npos) << stopped.err;
}

TEST_F(ClientTrustTest, ClientsWithoutCertificatesAreServedOnlyWhenAskedAndThatIsShown) {
    std::vector<std::string> args = BaseArgs();  // --allow-anonymous-clients
    args.insert(args.end(), {"--metrics-listen", "0"});
    RunningServer server(args);
    TlsClientConfig anonymous;
    anonymous.ca_path = ca_.cert_path();
    EXPECT_TRUE(Stores(server.port(), anonymous));
    const GetResult page = Get(server.metrics_url() + "/");
    EXPECT_NE(page.body.find("anonymous clients admitted"), std::string::npos);
    const ProcessResult stopped = server.Stop();
    EXPECT_NE(stopped.err.find("warning: --allow-anonymous-clients"), std::string::npos)
        << stopped.err;

    std::vector<std::string> mutual = MutualTlsArgs();
    mutual.insert(mutual.end(), {"--metrics-listen", "0"});
    RunningServer required(mutual);
    EXPECT_FALSE(Stores(required.port(), anonymous));
    EXPECT_EQ(Get(required.metrics_url() + "/").body.find("anonymous clients admitted"),
              std::string::npos);
}

}  // namespace
}  // namespace lxfb_test
