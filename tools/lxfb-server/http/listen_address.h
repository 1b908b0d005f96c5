#ifndef LXFB_SERVER_LISTEN_ADDRESS_H
#define LXFB_SERVER_LISTEN_ADDRESS_H

#include <optional>
#include <string>

namespace lxfb_server {

struct ListenAddress {
    std::string host;  // numeric address or name, without brackets
    int port = 0;      // 0: the system picks a free port
};

// "HOST:PORT" or "[IPv6]:PORT".
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

}  // namespace lxfb_server

#endif
