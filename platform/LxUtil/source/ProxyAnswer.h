// One system-proxy answer and how it is read from libproxy's text.
#ifndef LX_PROXY_ANSWER_H
#define LX_PROXY_ANSWER_H

#include <string>

namespace lx {

struct ProxyAnswer {
    bool found = false;
    std::string host;
    unsigned short port = 0;

    bool operator==(const ProxyAnswer& other) const {
        return found == other.found && host == other.host && port == other.port;
    }
    bool operator!=(const ProxyAnswer& other) const { return !(*this == other); }
};

// "http://[user[:password]@]host[:port][/...]" names a proxy (port 80 when
// absent; an IPv6 host loses its brackets). Everything else is no proxy:
// "direct://", other schemes, a text without a scheme, a bad port.
ProxyAnswer ParseProxyUrl(const std::string& url);

}  // namespace lx

#endif  // LX_PROXY_ANSWER_H
