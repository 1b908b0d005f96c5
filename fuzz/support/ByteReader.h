// Takes structured choices from a fuzz input, front to back. Once the bytes
// run out every read answers zero, so any input decodes to some case.
#ifndef LXFB_FUZZ_BYTE_READER_H
#define LXFB_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lxfuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    size_t remaining() const { return size_ - offset_; }

    uint8_t byte() { return empty() ? 0 : data_[offset_++]; }

    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }

    uint64_t u64() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 8) value |= static_cast<uint64_t>(byte()) << shift;
        return value;
    }

    // Up to `count` bytes, fewer when the input ends.
    std::string bytes(size_t count) {
        if (count > remaining()) count = remaining();
        std::string out(reinterpret_cast<const char*>(data_ + offset_), count);
        offset_ += count;
        return out;
    }

    // A length-prefixed (one byte) string.
    std::string shortString() { return bytes(byte()); }

    std::string rest() { return bytes(remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_BYTE_READER_H
