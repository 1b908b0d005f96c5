#ifndef LXFB_SERVER_TRUSTED_NETWORKS_H
#define LXFB_SERVER_TRUSTED_NETWORKS_H

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <string>
#include <vector>

namespace lxfb_server {

// IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) as the IPv4 address they
// carry, so that one peer has one name whichever socket family saw it.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// A set of addresses and networks: "10.0.0.5", "10.1.0.0/16", "::1",
// "fd00::/8".
class TrustedNetworks {
public:
    // Adds a comma-separated list; returns "" or what is wrong with it.
    std::string Add(const std::string& list);
    bool empty() const { return v4_.empty() && v6_.empty(); }
    bool Contains(const boost::asio::ip::address& address) const;

private:
    std::vector<boost::asio::ip::network_v4> v4_;
    std::vector<boost::asio::ip::network_v6> v6_;
};

}  // namespace lxfb_server

#endif
