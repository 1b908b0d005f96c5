// A loopback TCP port that is bound and never listens: every connection to
// it is refused at once, and no other program can take the port while the
// object lives.
#ifndef LX_TEST_REFUSING_PORT_H
#define LX_TEST_REFUSING_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "UniqueFd.h"

namespace lxtest {

class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_.get() >= 0 &&
            ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }

    // 0 when no port could be bound.
    int port() const { return port_; }

private:
    lx::UniqueFd socket_;
    int port_ = 0;
};

}  // namespace lxtest

#endif  // LX_TEST_REFUSING_PORT_H
