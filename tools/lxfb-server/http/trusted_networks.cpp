/*
 * Parses a comma-separated list of IP addresses and networks and tells whether a peer belongs to
 * one of them. Add turns each item into a network and files it by address family, and Contains
 * searches the list of the peer's family. The peer is unmapped first, so an IPv4 client seen on an
 * IPv6 socket is matched against the IPv4 networks.
 */
#include "http/trusted_networks.h"

namespace lxfb_server {

namespace ip = boost::asio::ip;

ip::address Unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string TrustedNetworks::Add(const std::string& list) {
    size_t start = 0;
    // The bound is inclusive, so an empty list or a trailing comma yields an empty item, which is
    // refused as no address. Items before a bad one stay added.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        boost::system::error_code error;
        const size_t slash = item.find('/');
        const ip::address address = ip::make_address(item.substr(0, slash), error);
        if (error) return "not an address or network: \"" + item + "\"";
        if (slash == std::string::npos) {
            if (address.is_v4()) {
                v4_.emplace_back(address.to_v4(), 32);
            } else {
                v6_.emplace_back(address.to_v6(), 128);
            }
            continue;
        }
        if (address.is_v4()) {
            const ip::network_v4 network = ip::make_network_v4(item, error);
            if (error) return "not a network: \"" + item + "\"";
            v4_.push_back(network.canonical());
        } else {
            const ip::network_v6 network = ip::make_network_v6(item, error);
            if (error) return "not a network: \"" + item + "\"";
            v6_.push_back(network.canonical());
        }
    }
    return {};
}

bool TrustedNetworks::Contains(const ip::address& address) const {
    const ip::address peer = Unmapped(address);
    if (peer.is_v4()) {
        for (const ip::network_v4& network : v4_) {
            if (ip::network_v4(peer.to_v4(), network.prefix_length()).canonical() == network) {
                return true;
            }
        }
        return false;
    }
    for (const ip::network_v6& network : v6_) {
        if (ip::network_v6(peer.to_v6(), network.prefix_length()).canonical() == network) {
            return true;
        }
    }
    return false;
}

}  // namespace lxfb_server
