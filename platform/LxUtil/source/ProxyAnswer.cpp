/*
 * Reads a proxy URL by cutting away scheme, path and user part in turn, then splitting host from
 * port. The answer is filled in only after every check has passed, so an early return always means
 * "not found".
 */
#include "ProxyAnswer.h"

namespace lx {

namespace {

constexpr char kHttpScheme[] = "http://";
constexpr unsigned short kDefaultHttpPort = 80;

// A decimal port 1..65535, or 0.
unsigned short ParsePort(const std::string& text) {
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow; "000080" is
    // refused.
    if (text.empty() || text.size() > 5) return 0;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

}  // namespace

ProxyAnswer ParseProxyUrl(const std::string& url) {
    ProxyAnswer answer;
    const std::string scheme = kHttpScheme;
    if (url.compare(0, scheme.size(), scheme) != 0) return answer;

    std::string authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' counts, so a password may hold one: "u:p@x@host:8080" leaves "host:8080". The
    // path is already gone, so an '@' there is not mistaken for this one.
    const std::string::size_type at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);

    std::string host;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const std::string::size_type close = authority.find(']');
        if (close == std::string::npos) return answer;
        // For "[::1]:3128", close is 4, host is "::1" and rest is ":3128".
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return answer;
            port = rest.substr(1);
            if (port.empty()) return answer;
        }
    } else {
        const std::string::size_type colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return answer;
        }
    }
    if (host.empty()) return answer;
    const unsigned short number = port.empty() ? kDefaultHttpPort : ParsePort(port);
    if (number == 0) return answer;

    answer.found = true;
    answer.host = host;
    answer.port = number;
    return answer;
}

}  // namespace lx
