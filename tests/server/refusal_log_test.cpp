// Every connection the upload port refuses, and every error it answers,
// leaves a request-log line that says why.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class RefusalLogTest : public LxfbServerTest {
protected:
    // Connects as `config`, writes `bytes` and waits until the server closes.
    static bool ClosedAfter(int port, const TlsClientConfig& config, const std::string& bytes) {
        TlsTestClient client(port, config);
        if (!client.connected() || !client.Write(bytes)) return false;
        // Returns at the close, with no answer.
        return !client.ReadAnswer(10s) && client.ClosedByPeer();
    }

    // With TLS 1.3 the client's side of the handshake ends before the server
    // has judged its certificate: a refusal shows as no answer.
    static bool Refused(int port, const TlsClientConfig& config) {
        TlsTestClient client(port, config);
        if (!client.connected()) return true;
        return !client.Write(BatchRequest(BatchBody("g", 1, {1}))) || !client.ReadAnswer();
    }

    // What a run of refusals leaves on stderr, in the given format.
    std::string RunRefusals(const std::string& format) {
        std::vector<std::string> args = MutualTlsArgs();
        args.insert(args.end(), {"--log-format", format, "--header-timeout", "300ms",
                                 "--request-timeout", "300ms"});
        RunningServer server(args);
        TlsClientConfig no_certificate;
        no_certificate.ca_path = ca_.cert_path();
        no_certificate.source = "127.0.0.3";
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(Refused(server.port(), no_certificate));
        TestCa stranger(dir_.path(), "stranger-" + format);
        const CertFiles foreign = stranger.IssueClient("foreign-" + format, "host-x");
        TlsClientConfig stranger_client = no_certificate;
        stranger_client.source = "127.0.0.4";
        stranger_client.cert_path = foreign.cert;
        stranger_client.key_path = foreign.key;
        EXPECT_TRUE(Refused(server.port(), stranger_client));
        EXPECT_TRUE(ClosedAfter(server.port(), AuthenticatedClient("127.0.0.5"),
                                "POST /lxfb/v1/batches HTTP/1.1\r\nHost: x\r\n"));
        EXPECT_TRUE(
            ClosedAfter(server.port(), AuthenticatedClient("127.0.0.6"),
                        "POST /lxfb/v1/batches HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
                        "Content-Encoding: gzip\r\n\r\n0123456789"));
        TlsTestClient bad_body(server.port(), AuthenticatedClient("127.0.0.7"));
        EXPECT_TRUE(bad_body.Write(BatchRequest(Gzip("no batch"))));
        const auto answer = bad_body.ReadAnswer();
        EXPECT_TRUE(answer && answer->status == 400);
        return server.Stop().err;
    }
};

struct Expected {
    const char* peer;    // address the line is from
    const char* phase;   // "" for an answered request
    const char* reason;  // a part of the reason
    size_t lines;
};

const Expected kExpected[] = {
    {"127.0.0.3", "handshake", "certificate", 10},  // 12 tries, a burst of 10 let through
    {"127.0.0.4", "handshake", "client certificate: unable to get local issuer certificate", 1},
    {"127.0.0.5", "head", "timed out", 1},
    {"127.0.0.6", "body", "timed out", 1},
    {"127.0.0.7", "", "", 1},  // 400: the decoder's reason
};

TEST_F(RefusalLogTest, TextLinesNamePeerPhaseAndReason) {
    const std::string err = RunRefusals("text");
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.peer);
        size_t lines = 0;
        for (const std::string& line : Lines(err)) {
            if (line.find(" " + std::string(e.peer) + ":") == std::string::npos) continue;
            ++lines;
            if (*e.phase) {
                EXPECT_NE(line.find(" refused phase=" + std::string(e.phase) + " reason="),
                          std::string::npos)
                    << line;
            } else {
                EXPECT_NE(line.find(" 400 "), std::string::npos) << line;
                EXPECT_NE(line.find(" reason="), std::string::npos) << line;
            }
            EXPECT_NE(line.find(e.reason), std::string::npos) << line;
        }
        EXPECT_EQ(lines, e.lines) << err;
    }
}

TEST_F(RefusalLogTest, JsonLinesNamePeerPhaseAndReason) {
    const std::string err = RunRefusals("json");
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.peer);
        size_t lines = 0;
        for (const std::string& text : Lines(err)) {
            const Json line = Json::parse(text);
            if (line["peer"].get<std::string>().rfind(std::string(e.peer) + ":", 0) != 0) continue;
            ++lines;
            if (*e.phase) {
                EXPECT_EQ(line["refused"], true);
                EXPECT_EQ(line["phase"], e.phase);
            } else {
                EXPECT_EQ(line["status"], 400);
            }
            ASSERT_TRUE(line["reason"].is_string()) << line;
            EXPECT_NE(line["reason"].get<std::string>().find(e.reason), std::string::npos) << line;
            EXPECT_FALSE(line["reason"].get<std::string>().empty()) << line;
        }
        EXPECT_EQ(lines, e.lines) << err;
    }
}

}  // namespace
}  // namespace lxfb_test
