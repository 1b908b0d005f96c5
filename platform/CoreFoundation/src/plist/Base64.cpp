#include "Base64.h"

namespace lxcf {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string base64Encode(const unsigned char* bytes, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        unsigned v = bytes[i] << 16;
        if (i + 1 < length) v |= bytes[i + 1] << 8;
        if (i + 2 < length) v |= bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool base64Decode(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int filled = 0;   // sextets in the current group
    int padding = 0;  // '=' seen; only more padding and whitespace may follow
    for (char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            if (filled + padding < 2)
                return false;  // "=" cannot start a group or follow one sextet
            ++padding;
            if (filled + padding > 4) return false;
            continue;
        }
        int value = sextet(c);
        if (value < 0 || padding > 0) return false;
        group = (group << 6) | static_cast<unsigned>(value);
        if (++filled == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            filled = 0;
        }
    }
    // Every group is complete: a short final group must be padded.
    if (filled + padding != 0 && filled + padding != 4) return false;
    // A padded final group of 2 or 3 sextets carries 1 or 2 bytes.
    if (filled == 2) {
        out.push_back(static_cast<unsigned char>(group >> 4));
    } else if (filled == 3) {
        out.push_back(static_cast<unsigned char>(group >> 10));
        out.push_back(static_cast<unsigned char>(group >> 2));
    }
    return true;
}

}  // namespace lxcf
