/*
 * Turns raw bytes and millisecond times into printable text, with no state kept between calls. One
 * strict UTF-8 decoder serves both the readability test and the quoting, so the two agree on which
 * bytes count as text. QuoteIfNeeded decides whether a value can stand bare and hands all others
 * to QuoteText, which does the escaping.
 */
#include "common/text_encoding.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <limits>

namespace lxfb_server {

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Reading as unsigned char keeps both table indexes within 0 to 15 where plain char is signed:
    // 0xa7 gives "a7".
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock takes an int length; encode in slices that fit.
    constexpr size_t kSlice = 3u << 20;  // a multiple of 3: no padding mid-way
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
        const size_t length = std::min(kSlice, bytes.size() - at);
        // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
        // writes: 4 bytes need 4 * 2 + 1 = 9.
        std::string out(4 * ((length + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                            reinterpret_cast<const unsigned char*>(&bytes[at]),
                                            static_cast<int>(length));
        // The returned count leaves out the NUL, so none ends up between slices.
        text.append(out.data(), static_cast<size_t>(written));
    }
    return text;
}

namespace {

// Length of the UTF-8 sequence starting at `at`, or 0 when it is not valid
// (overlong forms, surrogates and code points past U+10FFFF are not).
size_t Utf8SequenceLength(const std::string& bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    // Smallest code point that needs this length. It exposes overlong forms: c0 af decodes to
    // 0x2f, below 0x80.
    uint32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so that a sequence cut off at the end is not read past the string.
    if (at + length > bytes.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

bool IsUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

bool IsReadableText(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if ((c < ' ' && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
    }
    return IsUtf8(bytes);
}

std::string QuoteIfNeeded(const std::string& value) {
    // An empty value is quoted, so that it shows as "".
    bool plain = !value.empty();
    for (unsigned char c : value) {
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\' || c == '=') plain = false;
    }
    if (plain) return value;
    return QuoteText(value);
}

std::string QuoteText(const std::string& value) {
    // Judged for the whole value: one invalid byte makes every byte from 0x80 up come out as \x
    // escapes.
    const bool utf8 = IsUtf8(value);
    std::string text = "\"";
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            text.push_back('\\');
            text.push_back(static_cast<char>(c));
        } else if (c < ' ' || c == 0x7f || (c >= 0x80 && !utf8)) {
            // Room for the backslash, the x, two digits and the NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
    return text + "\"";
}

std::string UtcTimestampMs(int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm parts{};
    // A year that does not fit std::tm makes gmtime_r fail; the plain number is returned then.
    if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(unix_ms);
    char text[48];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>(((unix_ms % 1000) + 1000) % 1000));
    return text;
}

}  // namespace lxfb_server
