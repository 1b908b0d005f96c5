// The upload port as a TCP and TLS endpoint: socket options, session
// resumption, and how it copes with slow and excess connections.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "test_sockets.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public LxfbServerTest {};

TEST_F(ConnectionTest, AcceptedSocketsHaveNagleOff) {
  RunningServer server(MutualTlsArgs());
  TlsTestClient client(server.port(), AuthenticatedClient());
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(client.Write(BatchRequest(BatchBody("g", 1, {1}))));
  const auto answer = client.ReadAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(PeerProcessSocketOption(server.pid(), client.local_port(), IPPROTO_TCP, TCP_NODELAY), 1);
}

TEST_F(ConnectionTest, ClientsResumeTheirTlsSessions) {
  RunningServer server(MutualTlsArgs());
  struct Case {
    const char* what;
    int max_version;
  } cases[] = {{"TLS 1.2, session id or ticket", TLS1_2_VERSION}, {"TLS 1.3 ticket", 0}};
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsClientConfig config = AuthenticatedClient();
    config.max_version = c.max_version;
    lxfb_server::SslSessionPtr session;
    for (int connection = 0; connection < 3; ++connection) {
      TlsTestClient client(server.port(), config, session.get());
      ASSERT_TRUE(client.connected()) << "connection " << connection << ": " << client.error();
      EXPECT_EQ(client.session_reused(), connection > 0) << "connection " << connection;
      ASSERT_TRUE(client.Write(BatchRequest(BatchBody("g", 1, {++sequence}))));
      const auto answer = client.ReadAnswer();
      ASSERT_TRUE(answer) << "connection " << connection;
      EXPECT_EQ(answer->status, 200) << answer->body;
      session = client.Session();
      ASSERT_TRUE(session);
    }
  }
  const std::vector<nlohmann::json> records = DumpJson();
  ASSERT_EQ(records.size(), sequence);
  // A resumed session still carries the verified client subject.
  EXPECT_EQ(records.back()["client_subject"], "CN=host-7,O=Lumorandix Test");
}

}  // namespace
}  // namespace lxfb_test
