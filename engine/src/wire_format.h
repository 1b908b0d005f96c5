#pragma once

// Writers of the protobuf wire format for the engine's hand-encoded
// messages (records straight into the spool, batches straight into a
// request body), where going through generated messages would copy every
// record once more. Callers size their buffer first; these never check.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lxfb::wire {

constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
// Every field number the engine writes is below 16: each tag is one byte.
constexpr size_t kTagBytes = 1;
constexpr size_t kMaxVarintBytes = 10;

inline size_t varintBytes(uint64_t value) {
    size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

inline size_t delimitedBytes(size_t size) { return kTagBytes + varintBytes(size) + size; }

inline char* putVarint(char* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

inline char* putTag(char* out, uint32_t field, uint32_t type) {
    *out++ = static_cast<char>((field << 3) | type);
    return out;
}

inline char* putFixed64(char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) *out++ = static_cast<char>(value >> (8 * i));
    return out;
}

inline char* putDelimited(char* out, uint32_t field, const char* data, size_t size) {
    out = putVarint(putTag(out, field, kLengthDelimited), size);
    if (size > 0) std::memcpy(out, data, size);
    return out + size;
}

}  // namespace lxfb::wire
