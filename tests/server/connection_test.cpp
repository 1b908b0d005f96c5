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

}  // namespace
}  // namespace lxfb_test
