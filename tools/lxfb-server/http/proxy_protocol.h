#ifndef LXFB_SERVER_PROXY_PROTOCOL_H
#define LXFB_SERVER_PROXY_PROTOCOL_H

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lxfb_server {

// The PROXY protocol header (versions 1 and 2) that a load balancer in TCP
// mode sends before the client's own bytes, naming the client.
struct ProxyHeader {
    size_t length = 0;  // bytes of the header; the client's bytes follow
    // The client; empty for a LOCAL header (the balancer's own health check)
    // and for UNKNOWN or non-IP families, where the connection's own address
    // stands.
    std::optional<boost::asio::ip::tcp::endpoint> source;
};

enum class ProxyParse { kNeedMore, kInvalid, kParsed };

// Longest header accepted: the v1 maximum is 107 bytes; v2 carries optional
// TLVs after the addresses, and this bounds them.
constexpr size_t kMaxProxyHeaderBytes = 16 + 2048;

// Parses the header at the start of data[0..size).
ProxyParse ParseProxyHeader(const uint8_t* data, size_t size, ProxyHeader& header);

}  // namespace lxfb_server

#endif
