/*
 * Converts whole buffers with OpenSSL's EVP block functions, whose lengths are int, so both
 * directions refuse larger input first. Decoding checks the text's shape before OpenSSL sees it
 * and afterwards cuts off the bytes that padding produced.
 */
#include "Base64.h"

#include <openssl/evp.h>

#include <limits>

namespace lx {

namespace {

bool IsBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Padding count of a well-formed text, or -1. OpenSSL's decoder skips
// blanks and decodes padding as zero bytes, so the shape is checked here.
int PaddingOf(const char* text, size_t size) {
    if (size % 4 != 0) return -1;
    int padding = 0;
    if (size >= 1 && text[size - 1] == '=') {
        padding = 1;
        if (size >= 2 && text[size - 2] == '=') padding = 2;
    }
    // A '=' before the counted padding fails here: "A===" counts two and is refused at its second
    // character.
    for (size_t i = 0; i < size - padding; ++i) {
        if (!IsBase64Letter(text[i])) return -1;
    }
    return padding;
}

}  // namespace

std::string Base64Encode(const unsigned char* data, size_t size) {
    // Keeps the encoded length within int as well; the "" returned is the same as for empty input.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()) / 4 * 3 - 3) return "";
    // The extra byte takes the NUL that EVP_EncodeBlock writes after the text.
    std::string out(Base64EncodedSize(size) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Base64Decode(const char* text, size_t size, std::vector<unsigned char>& out) {
    out.clear();
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    const int padding = PaddingOf(text, size);
    if (padding < 0) return false;
    out.resize(size / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text),
                                  static_cast<int>(size));
    // Covers the decoder's -1 too, and keeps the subtraction below from going negative. "TQ=="
    // gives n = 3 with padding 2, leaving one byte.
    if (n < padding) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n - padding));
    return true;
}

}  // namespace lx
