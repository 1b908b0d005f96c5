#ifndef LXFB_TEST_TEST_SOCKETS_H
#define LXFB_TEST_TEST_SOCKETS_H

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tool_test_helpers.h"

namespace lxfb_test {

// A blocking TCP connection to 127.0.0.1:port from `source` (any loopback
// address, so that tests can play several peers), or an invalid descriptor.
lx::UniqueFd ConnectTcp(int port, const std::string& source = "127.0.0.1");

int LocalPort(int fd);

// True when the peer has closed (or reset) the connection; never waits.
bool ClosedByPeerNow(int fd);

// True when the peer closes (or resets) the connection within `timeout`;
// whatever it sends before is read and dropped.
bool ClosedByPeerWithin(int fd, std::chrono::milliseconds timeout);

// getsockopt() on the socket of process `pid` whose peer is the local port
// `client_port` of one of this process's connections, read through a copy
// taken with pidfd_getfd(2). Returns -1 when no such socket is found.
int PeerProcessSocketOption(pid_t pid, int client_port, int level, int name);

}  // namespace lxfb_test

#endif
