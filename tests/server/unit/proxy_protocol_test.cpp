/*
 * Feeds byte strings to the PROXY protocol header parser and checks its three outcomes: a complete
 * header, a valid start that needs more bytes, and input that can no longer become a header. For a
 * complete header the tests also check the client address and the header's length, which tells the
 * caller where the client's own bytes begin. Binary version 2 headers are put together by a
 * helper, and version 1 headers are written out as text.
 */
#include "http/proxy_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace lxfb_server {
namespace {

// Builds a version 2 header: the 12-byte signature, two bytes for version with command and family
// with transport, then the body length with its high byte first. A body of 216 bytes gives 00 d8
// and 232 bytes in total. The signature contains a zero byte, so its length must be passed
// explicitly.
std::string V2(uint8_t version_command, uint8_t family, const std::string& body) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.push_back(static_cast<char>(version_command));
    header.push_back(static_cast<char>(family));
    header.push_back(static_cast<char>(body.size() >> 8));
    header.push_back(static_cast<char>(body.size() & 0xff));
    return header + body;
}

const std::string kV4Addresses("\xc0\x00\x02\x07\x7f\x00\x00\x01\x9c\x41\x01\xbb", 12);

ProxyParse Parse(const std::string& bytes, ProxyHeader& header) {
    return ParseProxyHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header);
}

TEST(ProxyProtocol, ParsesHeadersAndKeepsTheClientsBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        ProxyParse parse;
        std::string source;  // "" for none
        // Counts the header alone. The first case has 44 bytes, of which 42 are the header and the
        // last two already belong to the client; the TLV case is 16 + 12 + 4 = 32 with one client
        // byte after it.
        size_t length;
    } cases[] = {
        {"v1 TCP4", "PROXY TCP4 192.0.2.7 127.0.0.1 40001 443\r\n\x16\x03", ProxyParse::kParsed,
         "192.0.2.7:40001", 42},
        {"v1 TCP6", "PROXY TCP6 2001:db8::1 ::1 65535 443\r\n", ProxyParse::kParsed,
         "[2001:db8::1]:65535", 38},
        {"v1 UNKNOWN with trailing words", "PROXY UNKNOWN ffff::1 ::1 1 2\r\n", ProxyParse::kParsed,
         "", 31},
        {"v2 TCP4 with a TLV",
         V2(0x21, 0x11, kV4Addresses + std::string("\x03\x00\x01\x07", 4)) + "\x16",
         ProxyParse::kParsed, "192.0.2.7:40001", 32},
        {"v2 LOCAL", V2(0x20, 0x00, ""), ProxyParse::kParsed, "", 16},
        {"v2 UNIX stream", V2(0x21, 0x31, std::string(216, '\0')), ProxyParse::kParsed, "", 232},
        {"nothing yet", "", ProxyParse::kNeedMore, "", 0},
        {"v1 cut short", "PROXY TCP4 192.0.2.7 127.0", ProxyParse::kNeedMore, "", 0},
        {"v2 signature cut short", std::string("\r\n\r\n\0\r", 6), ProxyParse::kNeedMore, "", 0},
        {"v2 addresses cut short", V2(0x21, 0x11, kV4Addresses).substr(0, 20),
         ProxyParse::kNeedMore, "", 0},
        {"a TLS ClientHello", "\x16\x03\x01\x02\x00\x01", ProxyParse::kInvalid, "", 0},
        {"an HTTP request", "POST /lxfb/v1/batches HTTP/1.1\r\n", ProxyParse::kInvalid, "", 0},
        {"v1 without CR", "PROXY TCP4 192.0.2.7 127.0.0.1 40001 443\n", ProxyParse::kInvalid, "",
         0},
        {"v1 port out of range", "PROXY TCP4 192.0.2.7 127.0.0.1 65536 443\r\n",
         ProxyParse::kInvalid, "", 0},
        {"v1 family and address disagree", "PROXY TCP4 2001:db8::1 ::1 1 2\r\n",
         ProxyParse::kInvalid, "", 0},
        {"v1 extra word", "PROXY TCP4 192.0.2.7 127.0.0.1 1 2 3\r\n", ProxyParse::kInvalid, "", 0},
        {"v1 line over 107 bytes", "PROXY TCP4 " + std::string(100, '1'), ProxyParse::kInvalid, "",
         0},
        {"v2 version 3", V2(0x31, 0x11, kV4Addresses), ProxyParse::kInvalid, "", 0},
        {"v2 command 2", V2(0x22, 0x11, kV4Addresses), ProxyParse::kInvalid, "", 0},
        {"v2 TCP4 without room for addresses", V2(0x21, 0x11, "\x01\x02"), ProxyParse::kInvalid, "",
         0},
        {"v2 over the length bound", V2(0x21, 0x11, std::string(kMaxProxyHeaderBytes, '\0')),
         ProxyParse::kInvalid, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyHeader header;
        ASSERT_EQ(Parse(c.bytes, header), c.parse);
        // The header's fields are checked only after a complete parse.
        if (c.parse != ProxyParse::kParsed) continue;
        EXPECT_EQ(header.length, c.length);
        if (c.source.empty()) {
            // LOCAL, UNKNOWN and UNIX headers are valid but name no usable client address, so the
            // source must be unset, not a zero address.
            EXPECT_FALSE(header.source);
        } else {
            ASSERT_TRUE(header.source);
            const auto& address = header.source->address();
            // Brackets keep the colons of an IPv6 address apart from the one before the port.
            const std::string host =
                address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
            EXPECT_EQ(host + ":" + std::to_string(header.source->port()), c.source);
        }
    }
}

TEST(ProxyProtocol, EveryPrefixOfAValidHeaderAsksForMore) {
    for (const std::string& header : {std::string("PROXY TCP4 192.0.2.7 127.0.0.1 40001 443\r\n"),
                                      V2(0x21, 0x11, kV4Addresses)}) {
        // Starts with no bytes and stops one short of the full header. A parser that rejected any
        // of these prefixes would drop a client whose header arrives in several reads.
        for (size_t n = 0; n < header.size(); ++n) {
            ProxyHeader parsed;
            EXPECT_EQ(Parse(header.substr(0, n), parsed), ProxyParse::kNeedMore) << n;
        }
    }
}

}  // namespace
}  // namespace lxfb_server
