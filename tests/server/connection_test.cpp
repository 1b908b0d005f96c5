// The upload port as a TCP and TLS endpoint: socket options, session
// resumption, and how it copes with slow and excess connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "slow_peers.h"
#include "test_sockets.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public LxfbServerTest {};

// TCP_NODELAY belongs to one end of a connection and cannot be seen from the other, so it is read
// from the server's process, with the client's local port to pick out the accepted socket. The
// answered batch proves first that the server has accepted this connection.
TEST_F(ConnectionTest, AcceptedSocketsHaveNagleOff) {
    RunningServer server(MutualTlsArgs());
    TlsTestClient client(server.port(), AuthenticatedClient());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.Write(BatchRequest(BatchBody("g", 1, {1}))));
    const auto answer = client.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(PeerProcessSocketOption(server.pid(), client.local_port(), IPPROTO_TCP, TCP_NODELAY),
              1);
}

// For each TLS version the first connection has no session to offer and must do a full handshake;
// the second and third must resume, and still store a batch.
TEST_F(ConnectionTest, ClientsResumeTheirTlsSessions) {
    RunningServer server(MutualTlsArgs());
    struct Case {
        const char* what;
        int max_version;
    } cases[] = {{"TLS 1.2, session id or ticket", TLS1_2_VERSION}, {"TLS 1.3 ticket", 0}};
    // Runs on across both versions: their batches share one GUID, so a sequence used twice would
    // count as a duplicate and leave fewer than the 6 records expected.
    uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsClientConfig config = AuthenticatedClient();
        config.max_version = c.max_version;
        lx::SslSessionPtr session;
        for (int connection = 0; connection < 3; ++connection) {
            TlsTestClient client(server.port(), config, session.get());
            ASSERT_TRUE(client.connected())
                << "connection " << connection << ": " << client.error();
            EXPECT_EQ(client.session_reused(), connection > 0) << "connection " << connection;
            ASSERT_TRUE(client.Write(BatchRequest(BatchBody("g", 1, {++sequence}))));
            const auto answer = client.ReadAnswer();
            ASSERT_TRUE(answer) << "connection " << connection;
            EXPECT_EQ(answer->status, 200) << answer->body;
            // Taken after the answer because TLS 1.3 sends its tickets after the handshake, and
            // the client sees them only once it reads. Replacing it each round makes the third
            // connection resume from the second.
            session = client.Session();
            ASSERT_TRUE(session);
        }
    }
    const std::vector<nlohmann::json> records = DumpJson();
    ASSERT_EQ(records.size(), sequence);
    // A resumed session still carries the verified client subject.
    EXPECT_EQ(records.back()["client_subject"], "CN=host-7,O=Lumorandix Test");
}

TEST_F(ConnectionTest, ExpectContinueIsAnsweredBeforeTheBodyOrRefusedAtOnce) {
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--max-request-bytes", "100000"});
    RunningServer server(args);
    const std::string body = BatchBody("g", 1, {1});
    const std::string head =
        "POST /lxfb/v1/batches HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\n"
        "Expect: 100-continue\r\nContent-Length: ";
    TlsTestClient client(server.port(), AuthenticatedClient());
    ASSERT_TRUE(client.connected()) << client.error();
    // Only the head goes out, so a server that waited for the body before answering would leave
    // the next read empty.
    ASSERT_TRUE(client.Write(head + std::to_string(body.size()) + "\r\n\r\n"));
    const auto interim = client.ReadAnswer();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(client.Write(body));
    const auto stored = client.ReadAnswer();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200);

    TlsTestClient too_large(server.port(), AuthenticatedClient());
    ASSERT_TRUE(too_large.connected()) << too_large.error();
    // No body follows: the refusal must rest on the declared length, one byte over the limit. The
    // connection has to close because a body sent anyway would be read as the next request.
    ASSERT_TRUE(too_large.Write(head + "100001\r\n\r\n"));
    const auto refused = too_large.ReadAnswer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->headers.at("connection"), "close");
}

TEST_F(ConnectionTest, SlowConnectionsDoNotStallValidClients) {
    std::vector<std::string> args = MutualTlsArgs();
    // Both deadlines are well below the 6 s run, so slow connections meet them while valid clients
    // are being served.
    args.insert(args.end(), {"--handshake-timeout", "2s", "--header-timeout", "2s"});
    RunningServer server(args);
    SlowPeers slow(server.port(), AuthenticatedClient(), 10);

    // A client that connects afresh for every batch, and one that keeps its
    // connection: both are answered promptly throughout.
    auto kept = std::make_unique<TlsTestClient>(server.port(), AuthenticatedClient());
    ASSERT_TRUE(kept->connected()) << kept->error();
    uint64_t sequence = 0;
    const auto until = std::chrono::steady_clock::now() + 6s;
    auto slowest = std::chrono::steady_clock::duration::zero();
    unsigned kept_requests = 0;
    while (std::chrono::steady_clock::now() < until) {
        // The server ends a connection after 1 000 requests: a fast machine
        // gets there within the run.
        if (++kept_requests == 1000) {
            kept = std::make_unique<TlsTestClient>(server.port(), AuthenticatedClient());
            // The old connection carried 999 requests; the batch sent below is the first on the
            // new one.
            kept_requests = 1;
        }
        for (bool fresh : {true, false}) {
            const auto started = std::chrono::steady_clock::now();
            std::unique_ptr<TlsTestClient> own;
            if (fresh)
                own = std::make_unique<TlsTestClient>(server.port(), AuthenticatedClient(), nullptr,
                                                      1s);
            TlsTestClient& client = fresh ? *own : *kept;
            ASSERT_TRUE(client.connected()) << client.error();
            ASSERT_TRUE(client.Write(BatchRequest(BatchBody("valid", 1, {++sequence})), 1s));
            const auto answer = client.ReadAnswer(1s);
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(answer) << "no answer within a second to batch " << sequence;
            EXPECT_EQ(answer->status, 200);
            // The limits given to Write and ReadAnswer cover one step each: 0.6 s in both would
            // pass them, but the 1.2 s total fails here.
            EXPECT_LT(took, 1s) << "batch " << sequence;
            slowest = std::max(slowest, took);
        }
    }
    // Every slow connection was cut off by its deadline at least once.
    const SlowPeers::Counts closed = slow.Closed();
    EXPECT_GE(closed.hellos, 10);
    EXPECT_GE(closed.heads, 10);
    EXPECT_GE(closed.idle, 10);
    std::cout << "[ measured ] " << sequence
              << " batches beside 30 slow connections, slowest answer "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
    // Each batch holds one record, so `sequence` counts both: no batch was lost or stored twice.
    EXPECT_EQ(DumpJson().size(), sequence);
}

// Places fill in an order that gives each refusal a single cause. A fourth connection from the
// first peer breaks only the per-peer limit. One valid client and two from another peer then make
// 3 + 1 + 2 = 6, and a newcomer with no other connection breaks only the total.
TEST_F(ConnectionTest, ConnectionsAreBoundedPerPeerAndInTotal) {
    std::vector<std::string> args = MutualTlsArgs();
    // The held sockets never start a handshake. A short timeout would make the server close them,
    // freeing places and blurring why a connection ended.
    args.insert(args.end(), {"--max-connections-per-peer", "3", "--max-connections", "6",
                             "--handshake-timeout", "30s", "--metrics-listen", "0"});
    RunningServer server(args);
    std::vector<lx::UniqueFd> held;
    for (int i = 0; i < 3; ++i) held.push_back(ConnectTcp(server.port(), "127.0.0.5"));
    lx::UniqueFd over_peer = ConnectTcp(server.port(), "127.0.0.5");
    EXPECT_TRUE(ClosedByPeerWithin(over_peer.get(), 5s)) << "a fourth connection from one peer";
    // Checked after the fourth was closed: the limit turns away the newcomer and does not evict
    // earlier connections.
    for (const lx::UniqueFd& fd : held) EXPECT_FALSE(ClosedByPeerNow(fd.get()));

    TlsTestClient valid(server.port(), AuthenticatedClient());
    ASSERT_TRUE(valid.connected()) << valid.error();
    ASSERT_TRUE(valid.Write(BatchRequest(BatchBody("g", 1, {1}))));
    ASSERT_TRUE(valid.ReadAnswer());
    for (int i = 0; i < 2; ++i) held.push_back(ConnectTcp(server.port(), "127.0.0.6"));
    lx::UniqueFd over_total = ConnectTcp(server.port(), "127.0.0.7");
    EXPECT_TRUE(ClosedByPeerWithin(over_total.get(), 5s)) << "a seventh connection";

    // A place that frees up is taken again.
    held.erase(held.begin());
    std::unique_ptr<TlsTestClient> later;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The server notices the closed socket in its own time, so the first attempts may be refused.
    // Those refusals can raise the total-limit counter too, hence the checks for at least 1 below.
    do {
        later = std::make_unique<TlsTestClient>(server.port(), AuthenticatedClient("127.0.0.7"));
    } while (!later->connected() && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(later->connected()) << later->error();
    EXPECT_GE(server.Metric("lxfb_connections_refused_total{limit=\"peer\"}"), 1);
    EXPECT_GE(server.Metric("lxfb_connections_refused_total{limit=\"total\"}"), 1);
}

// Proxy protocol v2 header: signature, version/command, family, length,
// then the addresses and ports.
std::string ProxyV2(uint8_t command, uint8_t family, const std::string& addresses) {
    // The signature's fifth byte is NUL, so its length is passed explicitly; without it the string
    // would end after four bytes.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.push_back(static_cast<char>(0x20 | command));
    header.push_back(static_cast<char>(family));
    // High byte first: 36 bytes of addresses give 0x00 0x24.
    header.push_back(static_cast<char>(addresses.size() >> 8));
    header.push_back(static_cast<char>(addresses.size() & 0xff));
    return header + addresses;
}

// Fills 36 bytes: two 16-byte addresses, source first, then two 2-byte ports, high byte first.
// Port 40002 is 0x9c42 and is stored as 0x9c, 0x42. `source` must be a valid IPv6 literal.
std::string ProxyV2Tcp6(const std::string& source, uint16_t port) {
    unsigned char bytes[36] = {};
    inet_pton(AF_INET6, source.c_str(), bytes);
    inet_pton(AF_INET6, "::1", bytes + 16);
    bytes[32] = static_cast<unsigned char>(port >> 8);
    bytes[33] = static_cast<unsigned char>(port & 0xff);
    bytes[35] = 0xbb;  // destination port 443
    bytes[34] = 0x01;
    return ProxyV2(1, 0x21, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

TEST_F(ConnectionTest, ProxyProtocolNamesTheRealClientInLogsAndLimits) {
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--proxy-protocol-from", "127.0.0.9,10.0.0.0/8",
                             "--max-connections-per-peer", "1"});
    RunningServer server(args);
    struct Case {
        const char* what;
        std::string preface;
        // A LOCAL header carries no addresses, so the socket's own peer is logged. Its port is not
        // known beforehand, which is why that expectation ends at the colon.
        std::string logged_peer;
    } cases[] = {
        {"v1 TCP4", "PROXY TCP4 203.0.113.7 127.0.0.1 40001 443\r\n", "203.0.113.7:40001"},
        {"v2 TCP6", ProxyV2Tcp6("2001:db8::5", 40002), "[2001:db8::5]:40002"},
        {"v2 LOCAL, the balancer's own check", ProxyV2(0, 0x00, ""), "127.0.0.9:"},
    };
    uint64_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsClientConfig config = AuthenticatedClient("127.0.0.9");
        config.preface = c.preface;
        TlsTestClient client(server.port(), config);
        ASSERT_TRUE(client.connected()) << client.error();
        ASSERT_TRUE(client.Write(BatchRequest(BatchBody("g", 1, {++sequence}))));
        const auto answer = client.ReadAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }

    // The per-peer limit counts real clients, not the balancer.
    TlsClientConfig first = AuthenticatedClient("127.0.0.9");
    first.preface = "PROXY TCP4 198.51.100.1 127.0.0.1 40010 443\r\n";
    TlsTestClient kept(server.port(), first);
    ASSERT_TRUE(kept.connected()) << kept.error();
    ASSERT_TRUE(kept.Write(BatchRequest(BatchBody("g", 1, {++sequence}))));
    ASSERT_TRUE(kept.ReadAnswer());
    // Only the announced source port differs, so the refusal shows that the limit counts
    // addresses, not address and port pairs. `kept` must still be open, as it holds the one place.
    TlsClientConfig same = first;
    same.preface = "PROXY TCP4 198.51.100.1 127.0.0.1 40011 443\r\n";
    EXPECT_FALSE(TlsTestClient(server.port(), same).connected())
        << "a second connection of that client";
    // Comes from the same balancer address as `kept`; if that address were counted, this
    // connection would be refused.
    TlsClientConfig other = first;
    other.preface = "PROXY TCP4 198.51.100.2 127.0.0.1 40012 443\r\n";
    EXPECT_TRUE(TlsTestClient(server.port(), other).connected()) << "another client";

    // A balancer must send the header; anyone else's header is not believed.
    EXPECT_FALSE(TlsTestClient(server.port(), AuthenticatedClient("127.0.0.9")).connected());
    // This source lies outside both ranges given to --proxy-protocol-from, so its header earns no
    // special treatment and the handshake fails.
    TlsClientConfig forged = AuthenticatedClient("127.0.0.10");
    forged.preface = "PROXY TCP4 203.0.113.99 127.0.0.1 40020 443\r\n";
    EXPECT_FALSE(TlsTestClient(server.port(), forged).connected());

    const ProcessResult stopped = server.Stop();
    for (const Case& c : cases) {
        // The leading space ties the match to the start of the address, so a longer one with the
        // same ending does not count.
        EXPECT_NE(stopped.err.find(" " + c.logged_peer), std::string::npos) << c.what << "\n"
                                                                            << stopped.err;
    }
    EXPECT_EQ(stopped.err.find("203.0.113.99"), std::string::npos);
}

}  // namespace
}  // namespace lxfb_test
