/*
 * Recognises a PROXY header at the start of a buffer, picks the text or binary form by its opening
 * bytes, and extracts the client's endpoint and the header's length. No state is kept between
 * calls: on kNeedMore the caller tries again with the same bytes and more after them. Bytes that
 * can no longer become either form are refused at once, and both forms have an upper size, so
 * waiting for more is bounded. The output is meaningful only with kParsed, as a refused header may
 * already have set some of it.
 */
#include "http/proxy_protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace lxfb_server {
namespace {

namespace ip = boost::asio::ip;

constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                      0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char kV1Prefix[] = "PROXY ";
constexpr size_t kV1MaxBytes = 107;

// True while data[0..size) may still become `prefix`.
bool MayStartWith(const uint8_t* data, size_t size, const uint8_t* prefix, size_t length) {
    return std::memcmp(data, prefix, std::min(size, length)) == 0;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
    // Five digits at most keep the sum below 100000, so it can't overflow before the range check.
    // "0" passes, "080" doesn't.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "PROXY TCP4 192.0.2.1 198.51.100.1 56324 443\r\n" or "PROXY UNKNOWN...\r\n"
ProxyParse ParseV1(const uint8_t* data, size_t size, ProxyHeader& header) {
    const uint8_t* end =
        static_cast<const uint8_t*>(std::memchr(data, '\n', std::min(size, kV1MaxBytes)));
    // The newline has to be among the first 107 bytes: 50 bytes without one may still be
    // completed, 107 without one can't.
    if (end == nullptr) return size >= kV1MaxBytes ? ProxyParse::kInvalid : ProxyParse::kNeedMore;
    if (end == data || end[-1] != '\r') return ProxyParse::kInvalid;
    const std::string line(reinterpret_cast<const char*>(data),
                           static_cast<size_t>(end - 1 - data));
    // Counts the CR and LF that `line` leaves out: for "PROXY UNKNOWN\r\n" the newline is at index
    // 14 and the length is 15.
    header.length = static_cast<size_t>(end - data) + 1;
    // UNKNOWN may be followed by anything, which the receiver ignores.
    if (line == "PROXY UNKNOWN" || line.rfind("PROXY UNKNOWN ", 0) == 0) {
        header.source.reset();
        return ProxyParse::kParsed;
    }
    std::array<std::string, 6> words;
    size_t count = 0;
    size_t start = 0;
    // `<=` lets a trailing space produce a final empty word, so it counts as a word too many.
    // Double spaces likewise give an empty word instead of being merged.
    while (start <= line.size()) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        if (count == words.size()) return ProxyParse::kInvalid;
        words[count++] = line.substr(start, space - start);
        start = space + 1;
    }
    if (count != 6 || (words[1] != "TCP4" && words[1] != "TCP6")) return ProxyParse::kInvalid;
    boost::system::error_code error;
    const ip::address source = ip::make_address(words[2], error);
    // The address family must match the word before it, so "TCP4 ::1" is refused.
    if (error || source.is_v4() != (words[1] == "TCP4")) return ProxyParse::kInvalid;
    const ip::address destination = ip::make_address(words[3], error);
    if (error || destination.is_v4() != source.is_v4()) return ProxyParse::kInvalid;
    const auto source_port = ParsePort(words[4]);
    // The destination is checked for form but not stored.
    if (!source_port || !ParsePort(words[5])) return ProxyParse::kInvalid;
    header.source = ip::tcp::endpoint(source, *source_port);
    return ProxyParse::kParsed;
}

// The bytes are promoted to int before the shift, so the high one isn't lost: 0x01 0xBB gives 443.
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

ProxyParse ParseV2(const uint8_t* data, size_t size, ProxyHeader& header) {
    // The fixed part is 16 bytes: the 12-byte signature, already matched by the caller, then
    // version and command, family and transport, and a two-byte length.
    if (size < 16) return ProxyParse::kNeedMore;
    const uint8_t version = data[12] >> 4;
    const uint8_t command = data[12] & 0x0F;
    const uint8_t family = data[13] >> 4;
    const uint8_t transport = data[13] & 0x0F;
    const size_t length = 16u + BigEndian16(data + 14);
    // Checked before waiting for the rest, so an oversized header is refused from its first 16
    // bytes.
    if (version != 2 || command > 1 || length > kMaxProxyHeaderBytes) return ProxyParse::kInvalid;
    if (size < length) return ProxyParse::kNeedMore;
    header.length = length;
    header.source.reset();
    // LOCAL: the balancer speaks for itself; UNSPEC, UNIX and datagram
    // families carry no TCP client.
    if (command == 0 || transport != 1) return ProxyParse::kParsed;
    const uint8_t* addresses = data + 16;
    if (family == 1) {
        // Two 4-byte addresses and two 2-byte ports make 12 bytes, with the source port at offset
        // 8, after both addresses. A longer header is fine; its extra bytes are covered by
        // header.length.
        if (length < 16 + 12) return ProxyParse::kInvalid;
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), addresses, 4);
        header.source = ip::tcp::endpoint(ip::address_v4(bytes), BigEndian16(addresses + 8));
    } else if (family == 2) {
        // Here the addresses take 16 bytes each, so the block is 36 bytes and the source port sits
        // at offset 32.
        if (length < 16 + 36) return ProxyParse::kInvalid;
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), addresses, 16);
        header.source = ip::tcp::endpoint(ip::address_v6(bytes), BigEndian16(addresses + 32));
    } else if (family != 0 && family != 3) {
        return ProxyParse::kInvalid;
    }
    return ProxyParse::kParsed;
}

}  // namespace

ProxyParse ParseProxyHeader(const uint8_t* data, size_t size, ProxyHeader& header) {
    if (size == 0) return ProxyParse::kNeedMore;
    // The two forms differ in their first byte, 0x0D against 'P', so one byte is enough to tell
    // which to expect.
    if (MayStartWith(data, size, kV2Signature, sizeof kV2Signature)) {
        return size < sizeof kV2Signature ? ProxyParse::kNeedMore : ParseV2(data, size, header);
    }
    const auto* v1 = reinterpret_cast<const uint8_t*>(kV1Prefix);
    // The size of kV1Prefix includes the terminating zero, which is not part of the header, hence
    // the - 1.
    if (MayStartWith(data, size, v1, sizeof kV1Prefix - 1)) {
        return size < sizeof kV1Prefix - 1 ? ProxyParse::kNeedMore : ParseV1(data, size, header);
    }
    return ProxyParse::kInvalid;
}

}  // namespace lxfb_server
