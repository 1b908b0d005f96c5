/*
 * Formats a TCP endpoint as host and port.
 */
#ifndef LXFB_SERVER_ENDPOINT_TEXT_H
#define LXFB_SERVER_ENDPOINT_TEXT_H

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "http/trusted_networks.h"

namespace lxfb_server {

// "192.0.2.7:51000" or "[2001:db8::7]:51000", IPv4-mapped addresses as IPv4.
inline std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const boost::asio::ip::address address = Unmapped(endpoint.address());
    // Brackets keep the colons of an IPv6 address apart from the port's.
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}  // namespace lxfb_server

#endif
