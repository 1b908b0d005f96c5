// Standard base64 (RFC 4648, with padding, no line breaks) over OpenSSL.
#ifndef LX_BASE64_H
#define LX_BASE64_H

#include <stddef.h>

#include <string>
#include <vector>

namespace lx {

// Encoded size, not counting a NUL, of `bytes` bytes.
constexpr size_t Base64EncodedSize(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string Base64Encode(const unsigned char* data, size_t size);

// False unless `text` is canonical padded base64; `out` then holds the bytes.
bool Base64Decode(const char* text, size_t size, std::vector<unsigned char>& out);

}  // namespace lx

#endif  // LX_BASE64_H
