/*
 * Splits listen text at its last colon into a host and a port from 0 to 65535, and yields nothing
 * when either half is malformed.
 */
#include "http/listen_address.h"

#include "cli/duration_text.h"

namespace lxfb_server {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // Three characters is the least that leaves a host between the brackets: "[]:80" is
        // refused, "[::1]:80" gives "::1" and 80.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // a bare IPv6 address needs brackets
    }
    const auto port = ParseUnsigned(text.substr(colon + 1), 0, 65535);
    if (!port) return std::nullopt;
    return ListenAddress{host, static_cast<int>(*port)};
}

}  // namespace lxfb_server
