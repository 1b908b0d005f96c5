// The server is authenticated against the trust anchor beside the working
// directory, read when the service starts, and the engine presents the
// client certificate for mutual TLS.
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"

namespace lxfb_test {
namespace {

using TlsTest = EngineTest;

// Looks at the lines captured so far and does not wait, so a check that something is absent
// belongs after freeContext, when lines logged during shutdown can be seen too.
bool logMentions(const std::string& fragment) {
    for (const LogLine& line : LogCapture::lines())
        if (line.message.find(fragment) != std::string::npos) return true;
    return false;
}

// An older captured line will do as well: a test that loops over cases must clear the log first,
// or the failure of the case before would end this wait at once.
bool waitForUndelivered() {
    return LogCapture::waitFor([](const std::vector<LogLine>& lines) {
        for (const LogLine& line : lines)
            if (line.message.find("not delivered") != std::string::npos) return true;
        return false;
    });
}

TEST_F(TlsTest, ClientCertificateIsPresented) {
    auto server = startServer(/*requireClientCert=*/true);
    void* ctx = newContext();
    setClientCert(ctx, pki().clientPem);
    setServer(ctx, server->port());
    setBatch(ctx, {0, 10, 1 << 20});
    ASSERT_EQ(0, LX_FB_startService(ctx));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(1));
    freeContext(&ctx);
    // clientPem holds the private key too, so the key's PEM header in the log would mean that the
    // key was logged.
    EXPECT_FALSE(logMentions("PRIVATE KEY"));
}

TEST_F(TlsTest, UnknownOrMissingClientCertificateIsRefusedAndRetried) {
    for (const bool withStranger : {false, true}) {
        SCOPED_TRACE(withStranger ? "stranger certificate" : "no certificate");
        LogCapture::clear();
        auto server = startServer(/*requireClientCert=*/true);
        void* ctx = newContext();
        if (withStranger) setClientCert(ctx, pki().otherClientPem);
        setServer(ctx, server->port());
        setBatch(ctx, {0, 10, 1 << 20});
        ASSERT_EQ(0, LX_FB_startService(ctx));
        ASSERT_EQ(0, send(ctx));
        // One failure shows the refusal; a second, with a single record sent, shows that delivery
        // was tried again.
        ASSERT_TRUE(LogCapture::waitFor([](const std::vector<LogLine>& lines) {
            size_t failures = 0;
            for (const LogLine& line : lines)
                failures += line.message.find("not delivered") != std::string::npos;
            return failures >= 2;
        }));
        freeContext(&ctx);
        EXPECT_TRUE(server->records().empty());
        EXPECT_FALSE(logMentions("PRIVATE KEY"));
    }
}

TEST_F(TlsTest, ServerOutsideTheTrustAnchorsIsNotTrusted) {
    // The server keeps its usual certificate; what goes is the anchor that would vouch for it, and
    // it goes before the service starts.
    std::filesystem::remove(engineDir_ + "/server-ca.pem");
    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(waitForUndelivered());
    freeContext(&ctx);
    EXPECT_TRUE(server->records().empty());
}

// The store a service builds at its first connection lives no longer than
// the service: an anchor put in place counts from the next start.
TEST_F(TlsTest, TrustAnchorAddedLaterCountsFromTheNextStart) {
    const std::string anchor = engineDir_ + "/server-ca.pem";
    std::filesystem::rename(anchor, anchor + ".aside");
    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(waitForUndelivered());
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    // Checked before the anchor returns, so that the record seen below must have come after the
    // restart.
    EXPECT_TRUE(server->records().empty());

    std::filesystem::rename(anchor + ".aside", anchor);
    ASSERT_EQ(0, LX_FB_startService(ctx));
    // Nothing is sent again: the record expected here is the one accepted before the stop, so it
    // has to outlast the stop.
    EXPECT_TRUE(server->waitForRecords(1));
    freeContext(&ctx);
}

// A revocation list beside the anchor: the server's certificate must be on
// none of its lists, and a list that cannot be used trusts no server.
TEST_F(TlsTest, CrlBesideTheAnchorRefusesARevokedServerCertificate) {
    const std::string crlFile = engineDir_ + "/server-ca.crl.pem";
    struct Case {
        const char* what;
        std::string crl;  // "" for no file
        bool delivered;
    } cases[] = {
        {"no CRL file", "", true},
        {"a list that revokes nothing", pki().crlRevokingNothing, true},
        {"a list that revokes the server", pki().crlRevokingServer, false},
        {"a list past its next update", pki().crlPastNextUpdate, false},
        {"a damaged file", "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n", false},
        {"a file without a list", "not a list\n", false},
    };
    // Each case has its own server and its own service, since a service already running would go
    // on using the store it built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::clear();
        // remove reports no error when the file does not exist, as may be so in the first case. An
        // empty crl then leaves the folder without a list.
        std::filesystem::remove(crlFile);
        if (!c.crl.empty()) std::ofstream(crlFile, std::ios::binary) << c.crl;
        auto server = startServer();
        void* ctx = startedContext(server->port(), {0, 10, 1 << 20});
        ASSERT_EQ(0, send(ctx));
        if (c.delivered) {
            EXPECT_TRUE(server->waitForRecords(1));
        } else {
            // The wait comes first: an empty record list proves nothing until a delivery has been
            // tried and has failed.
            EXPECT_TRUE(waitForUndelivered());
            EXPECT_TRUE(server->records().empty());
        }
        freeContext(&ctx);
    }
}

// All four suites use ECDHE-ECDSA, which fits the server's P-256 key, so the key type cannot be
// the cause of a refusal. The difference is the cipher: AES-GCM and ChaCha20-Poly1305 are AEAD,
// while the suites ending in SHA and SHA384 are AES-CBC with an HMAC.
TEST_F(TlsTest, Tls12IsSpokenWithAeadSuitesOnly) {
    struct Case {
        const char* suite;
        bool delivered;
    } cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA", false},
        {"ECDHE-ECDSA-AES256-SHA384", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        LogCapture::clear();
        // Built directly rather than through startServer, to hand it the one suite of this case.
        FakeFeedbackServer server(pki().serverCert, pki().serverKey, "", 0, c.suite);
        void* ctx = startedContext(server.port(), {0, 10, 1 << 20});
        ASSERT_EQ(0, send(ctx));
        if (c.delivered) {
            EXPECT_TRUE(server.waitForRecords(1));
        } else {
            EXPECT_TRUE(waitForUndelivered());
            EXPECT_TRUE(server.records().empty());
        }
        freeContext(&ctx);
    }
}

}  // namespace
}  // namespace lxfb_test
